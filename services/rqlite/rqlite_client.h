#pragma once
// The rqlite client: one JSON request per operation to the server's HTTP API, Basic credentials in a
// header (never in a URL), optionally through an SSH tunnel.

#include <asio.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "httpsql/http_common.h"
#include "httpsql/json_reply.h"
#include "net/http_client.h"
#include "result/value.h"
#include "settings/config.h"

namespace qx::services {

enum class RqliteErrorKind { Http, Url, Response };
using RqliteError = httpsql::EngineError<RqliteErrorKind>;

// The settings with their fallbacks applied: host "localhost", port 4001; credentials when a user or a
// password is set, the other then empty.
struct RqliteOptions {
  std::string host;
  std::optional<std::pair<std::string, std::string>> auth;
  settings::OptProxy proxy;
  std::uint16_t port = 4001;
  bool plain_http = true;
  bool allow_invalid_certs = false;
  // A statement's reply comes once it is done, so by default it may take as long as the statement runs
  // (closing the connection ends it); a connection test, whose statements are trivial, bounds it with the
  // HTTP client's reply time-out.
  bool bounded_replies = false;
};
RqliteOptions rqlite_client_options(const settings::RqliteConfig& config);

struct RqliteEndpoints {
  std::string query, execute, transaction, request, status;
};

// Copies share the endpoints and the HTTP client.
struct RqliteClient {
  std::shared_ptr<const RqliteEndpoints> endpoints;
  net::HttpClient http;
};

struct RqliteResult {
  std::optional<std::string> error;
  std::optional<std::vector<std::string>> columns;
  std::optional<std::vector<std::string>> types;
  std::optional<result::RowList> values;
  std::optional<std::uint64_t> rows_affected;
  std::optional<float> time;
  std::optional<std::string> cell_failure;  // the first cell of `values` that is no value
  // Set before reading: the rows go there as they are read and `values` stays empty; rows_sent says whether
  // this result had any.
  result::RowSink* rows_to = nullptr;
  bool rows_sent = false;
};

struct RqliteStatus {
  std::string version;         // build.version
  std::string sqlite_version;  // store.sqlite3.version
};

// Sends nothing. Throws RqliteError Url or Http.
RqliteClient new_rqlite_client(asio::any_io_executor executor, RqliteOptions options);

// Each throws RqliteError.
asio::awaitable<result::RowList> rqlite_select(const RqliteClient& client, std::string sql);
asio::awaitable<result::QueryResult> rqlite_request(const RqliteClient& client, std::string sql);
asio::awaitable<void> rqlite_execute(const RqliteClient& client, std::string sql);
asio::awaitable<void> rqlite_transaction(const RqliteClient& client, std::vector<std::string> sqls);
asio::awaitable<RqliteStatus> rqlite_status(const RqliteClient& client);

// The query and select of sql_query and sql_select replies: the used result's rows go to `rows` as the
// body is read (encoded there, without a row list), the rest of the result is returned. `rows` holds the
// rows of the returned result only when its rows_sent is set. Each throws RqliteError.
asio::awaitable<RqliteResult> rqlite_request_into(const RqliteClient& client, std::string sql,
                                                  result::RowSink& rows);
asio::awaitable<RqliteResult> rqlite_select_into(const RqliteClient& client, std::string sql,
                                                 result::RowSink& rows);

// A 2xx body's results, their rows to `rows` when given. Throws json::Error.
std::vector<RqliteResult> read_rqlite_results(std::string_view body, result::RowSink* rows = nullptr);
RqliteStatus read_rqlite_status(std::string_view body);
// The last result, unless the list is empty or it carries an error. Throws RqliteError Response.
RqliteResult rqlite_single_result(std::vector<RqliteResult> results);
result::QueryResult rqlite_query_result(RqliteResult result);
// The columns that have both a name and a type, in order.
std::vector<result::Column> rqlite_columns(const RqliteResult& result);
// "time" in seconds as milliseconds, computed in 32-bit floating point and truncated.
std::uint32_t rqlite_duration(std::optional<float> seconds);

}  // namespace qx::services
