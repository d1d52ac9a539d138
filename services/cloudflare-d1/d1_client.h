#pragma once
// The Cloudflare D1 client: one POST of {"sql": text} to the database's raw-query endpoint per operation,
// the reply's last result item used.

#include <asio.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "httpsql/http_common.h"
#include "httpsql/json_reply.h"
#include "net/http_client.h"
#include "result/value.h"
#include "settings/config.h"

namespace qx::services {

enum class D1ErrorKind { Http, Url, Response };
using D1Error = httpsql::EngineError<D1ErrorKind>;

// Copies share the HTTP client.
struct D1Client {
  std::string url;
  std::string api_token;
  net::HttpClient http;
};

struct D1QueryResult {
  std::vector<std::string> columns;
  result::RowList rows;
  std::optional<std::string> cell_failure;
  std::uint64_t changes = 0;
  float duration = 0;
};

// Sends nothing. Throws D1Error Url (also for an id that is no path segment) or Http.
D1Client new_d1_client(asio::any_io_executor executor, const settings::CloudflareD1Config& config);

// Each throws D1Error.
asio::awaitable<D1QueryResult> d1_request(const D1Client& client, std::string sql);
// The same with the last item's rows handed to `rows` as the body is read (`rows` of the result stays empty).
asio::awaitable<D1QueryResult> d1_request_into(const D1Client& client, std::string sql,
                                               result::RowSink& rows);
// A result's columns, named but without types.
std::vector<result::Column> d1_columns(const D1QueryResult& result);
asio::awaitable<result::RowList> d1_select(const D1Client& client, std::string sql);
asio::awaitable<result::QueryResult> d1_query(const D1Client& client, std::string sql);
asio::awaitable<void> d1_execute(const D1Client& client, std::string sql);

// "HTTP Status: …" with the last listed error, for a non-2xx body. Throws json::Error.
std::string d1_failure_text(std::uint16_t status, std::string_view body);
// Rounded half away from zero, NaN and negatives 0, at most 2^32-1.
std::uint32_t d1_duration(float ms);

}  // namespace qx::services
