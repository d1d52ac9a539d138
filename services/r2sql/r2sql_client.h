#pragma once
// The R2 SQL client: one POST of {"query": text} per statement to the bucket's query endpoint, the rows
// read by the reply's schema. Read-only: the core refuses writes before calling it.

#include <asio.hpp>
#include <string>
#include <string_view>

#include "httpsql/http_common.h"
#include "httpsql/json_reply.h"
#include "net/http_client.h"
#include "result/value.h"

namespace qx::services {

enum class R2SqlErrorKind { Http, Url, Message };
using R2SqlError = httpsql::EngineError<R2SqlErrorKind>;

inline constexpr std::string_view kR2SqlApiOrigin = "https://api.sql.cloudflarestorage.com";

struct R2SqlClient {
  std::string url;
  std::string api_token;
  net::HttpClient http;
};

// Sends nothing. `origin` is the API origin (the public one unless a test names its fake). Throws
// R2SqlError Url or Http.
R2SqlClient new_r2sql_client(asio::any_io_executor executor, const std::string& account_id,
                             const std::string& bucket_name, std::string api_token, std::string_view origin);
// Throws R2SqlError.
asio::awaitable<result::QueryResult> r2sql_query(const R2SqlClient& client, std::string sql);
// The same with the rows written into `rows` as the body is read; the result holds no rows.
asio::awaitable<result::QueryResult> r2sql_query_into(const R2SqlClient& client, std::string sql,
                                                      result::RowSink& rows);

// A 2xx body as columns and rows. Throws json::Error, or R2SqlError Message for a row that lacks a column.
result::QueryResult read_r2sql_reply(std::string_view body);
// The text of a non-2xx reply.
std::string r2sql_failure_text(std::uint16_t status, std::string_view body);

}  // namespace qx::services
