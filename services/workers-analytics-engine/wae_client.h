#pragma once
// The Workers Analytics Engine client: the SQL text as the body of one POST to the account's SQL API, the
// reply's rows read by the columns its meta lists. Read-only: the core refuses writes before calling it.

#include <asio.hpp>
#include <string>
#include <string_view>

#include "httpsql/http_common.h"
#include "httpsql/json_reply.h"
#include "net/http_client.h"
#include "result/value.h"

namespace qx::services {

enum class WaeErrorKind { Http, Url, Message };
using WaeError = httpsql::EngineError<WaeErrorKind>;

struct WaeClient {
  std::string url;
  std::string api_token;
  net::HttpClient http;
};

// "Response: {}", the text of the Message kind; the core's refusals use it too.
WaeError wae_message(std::string text);

// Sends nothing. `origin` is the API origin (the public one unless a test names its fake). Throws WaeError
// Url or Http.
WaeClient new_wae_client(asio::any_io_executor executor, const std::string& account_id, std::string api_token,
                         std::string_view origin);
// Throws WaeError.
asio::awaitable<result::QueryResult> wae_query(const WaeClient& client, std::string sql);
// The same with the rows written into `rows` as the body is read; the result holds no rows.
asio::awaitable<result::QueryResult> wae_query_into(const WaeClient& client, std::string sql,
                                                    result::RowSink& rows);

// A 2xx body as columns and rows. Throws json::Error for a body that does not read, WaeError Message for a
// row that lacks a column or holds an array or object.
result::QueryResult read_wae_reply(std::string_view body, const std::string& url);

}  // namespace qx::services
