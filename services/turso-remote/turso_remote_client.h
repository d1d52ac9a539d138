#pragma once
// The remote Turso (libSQL) client: each operation is one POST of a pipeline to /v2/pipeline whose last
// request closes the stream again, so no server state outlives an operation.

#include <asio.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "httpsql/http_common.h"
#include "httpsql/json_reply.h"
#include "net/http_client.h"
#include "net/url.h"
#include "result/value.h"

namespace qx::services {

enum class TursoRemoteErrorKind { Http, Url, Status, Message, Remote };
using TursoRemoteError = httpsql::EngineError<TursoRemoteErrorKind>;

// Read-only once built; copies share the HTTP client, so operations may run on any number of them at once.
struct TursoRemoteClient {
  net::Url endpoint;
  std::string token;
  net::HttpClient http;
};

struct HranaValue {
  enum class Kind { Null, Integer, Float, Text, Blob } kind = Kind::Null;
  std::string text;  // integer digits, text, or the blob's base64
  double number = 0;
};

struct HranaStatementResult {
  std::vector<result::Column> cols;
  std::vector<std::vector<HranaValue>> rows;  // empty when they went to a RowSink
  std::uint64_t affected_row_count = 0;
  double query_duration_ms = 0;
  // Rows sent to a sink: the first cell that did not convert (its text), reported once the reply is read.
  std::optional<std::string> cell_failure;
};

struct HranaRemoteError {
  std::string message;
  std::string code;
};

// One entry of a pipeline reply: an error, or a success with the response of its kind.
struct HranaStreamResult {
  enum class Response { Execute, Sequence, Close };
  std::optional<HranaRemoteError> error;
  Response response = Response::Close;
  std::optional<HranaStatementResult> result;  // the execute response's
};

// Throws TursoRemoteError Url or Message (scheme), or Http when the HTTP client cannot be built.
TursoRemoteClient turso_remote_new(asio::any_io_executor executor, const std::string& url, std::string token);
// The endpoint text for a url setting, or the reason it has none; exposed for the URL table's tests.
net::Url turso_remote_endpoint(const std::string& url);

// The pipeline of one statement and a close. Throws TursoRemoteError.
asio::awaitable<result::QueryResult> turso_remote_execute(const TursoRemoteClient& client, std::string sql);
// The same with the statement's rows written to `rows` while the reply arrives; the result holds no rows.
asio::awaitable<HranaStatementResult> turso_remote_execute_into(const TursoRemoteClient& client,
                                                                std::string sql, result::RowSink& rows);
// BEGIN;, the statements, COMMIT; as one sequence. Throws TursoRemoteError.
asio::awaitable<void> turso_remote_transaction(const TursoRemoteClient& client,
                                               std::vector<std::string> sqls);

// The sequence script of a transaction.
std::string turso_transaction_script(const std::vector<std::string>& sqls);
// A pipeline reply body's results. Throws json::Error.
std::vector<HranaStreamResult> read_pipeline_reply(std::string_view body);
// Throws TursoRemoteError Message for a cell that does not convert.
result::QueryResult hrana_rows_to_values(HranaStatementResult result);

}  // namespace qx::services
