#pragma once
// The Databend client: one POST to /v1/query, then GETs of the page URIs the server hands back, with the
// server's session object carried from query to query.

#include <asio.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engines/http_engine_options.h"
#include "httpsql/http_common.h"
#include "httpsql/json_reply.h"
#include "net/http_client.h"
#include "net/url.h"
#include "result/value.h"

namespace qx::engines {

enum class DatabendErrorKind { Http, Url, Status, Server, ParseInt, ParseFloat, ParseBytes };
using DatabendClientError = httpsql::EngineError<DatabendErrorKind>;

struct DatabendClient {
  std::string user;
  std::string password;
  net::Url base_url;
  net::Url query_url;
  std::optional<nlohmann::json> session;  // replaced by every session the server sends
  net::HttpClient http;
};

enum class DatabendState { Starting, Running, Succeeded, Failed };

struct DatabendSchema {
  std::string name;
  std::string type;
};

struct DatabendServerError {
  std::int32_t code = 0;
  std::string message;
  std::optional<std::string> detail;
};

// Where a statement's rows go while its pages are read, in place of a row list.
struct DatabendRowStream {
  result::RowSink* sink = nullptr;
  std::optional<std::vector<result::Column>> columns;  // from the first page that has a schema
  // The first cell that did not convert: reported after the page's own error, as for a row list.
  std::optional<DatabendClientError> failure;
};

struct DatabendResponse {
  DatabendState state = DatabendState::Starting;
  result::RowList data;  // String or Null cells, converted by databend_convert_rows
  double running_time_ms = 0;
  std::optional<std::vector<DatabendSchema>> schema;
  std::optional<std::string> final_uri;
  std::optional<std::string> next_uri;
  std::optional<nlohmann::json> session;
  std::optional<DatabendServerError> error;
  std::optional<std::uint64_t> affect_count;
  DatabendRowStream* stream = nullptr;  // set before the read: rows after a schema go there, not to data
};

// Builds the client; sends nothing. Throws DatabendClientError (Url, Http).
DatabendClient databend_connect(asio::any_io_executor executor, DatabendOptions options);
// Runs one statement to its end; the caller holds the client exclusively. Throws DatabendClientError.
asio::awaitable<result::QueryResult> databend_query(DatabendClient& client, std::string sql);
// The same with the rows written into `rows` as the pages are read; the result holds no rows.
asio::awaitable<result::QueryResult> databend_query_into(DatabendClient& client, std::string sql,
                                                         result::RowSink& rows);

// Whether the session the server sent last is inside a transaction: its "txn_state" is there and not
// "AutoCommit" ("Active", or "Fail" after a statement failed, which only a rollback ends).
bool databend_in_transaction(const DatabendClient& client);

// A reply body by the strict reader's rules. Throws json::Error.
DatabendResponse read_databend_reply(std::string_view body);
// A reply as its body is read from `s`: once a schema is known (from `stream` or read before the data), the
// rows go to the stream's sink instead of the reply's data. Throws json::Error.
DatabendResponse read_databend_reply(json::Source& s, DatabendRowStream* stream);
// The POST body: sql, the session when there is one, string_fields, pagination, in that order.
std::string databend_request_body(const DatabendClient& client, const std::string& sql);
std::vector<result::Column> databend_convert_columns(std::vector<DatabendSchema> schema);
// Appends the converted rows; the first cell that does not convert fails with ParseInt, ParseFloat or
// ParseBytes.
void databend_convert_rows(result::RowList& rows, result::RowList data,
                           const std::vector<result::Column>& columns);
// The server's milliseconds as a 32-bit count: the fraction dropped, negative or NaN 0, capped.
std::uint32_t databend_duration(double ms);

}  // namespace qx::engines
