/*
 * Runs SQL on BigQuery through the engines/ client and turns the client's errors into
 * DatabaseError. Opening a connection copies the process-wide endpoints under their mutex and
 * builds a client from the config's key. From then on query is the base: select and execute go
 * through it, and the connection test and transaction go through execute. The two replies take
 * another path, in which a sink encodes the rows as they come. Batch inserts bypass both and send
 * statements concurrently from a copy of the client.
 */
#include "db/engines/bigquery.h"

#include <mutex>

#include "db/batch_insert/batch_insert.h"
#include "db/result_names.h"
#include "result/encoding_row_sink.h"
#include "result/error.h"

namespace qx::db {
namespace {

using settings::ConnectionConfig;
using settings::ConnectionKind;

// Guards the object endpoints() returns. open_bigquery reads it and set_bigquery_endpoints writes
// it, each under this lock.
std::mutex endpoints_mutex;
// A local static is built on the first call, so it does not depend on the initialisation order of
// other globals. The reference is to shared state: hold endpoints_mutex for as long as it is used.
engines::BigQueryEndpoints& endpoints() {
  static engines::BigQueryEndpoints e;
  return e;
}

// The client's call, its error wrapped as the connection's.
template <class T>
asio::awaitable<T> wrapped(asio::awaitable<T> call) {
  try {
    // An awaitable does nothing until awaited, so the client's error surfaces here and the
    // co_await must stay inside the try. Exceptions of other types pass through unchanged.
    co_return co_await std::move(call);
  } catch (const engines::BigQueryError&) {
    throw DatabaseError::wrap_current(DatabaseErrorKind::BigQuery);
  }
}

// Drops the result so that a query fits where an awaitable of void is wanted; a failure still
// reaches the awaiter.
asio::awaitable<void> discard(asio::awaitable<QueryResult> run) {
  co_await std::move(run);
}

// Takes the config by reference and moves the project id and dataset out of it, so the caller must
// not use those afterwards.
BigQueryPtr open_bigquery(Runtime& runtime, ConnectionConfig& config) {
  auto& record = config.get<ConnectionKind::BigQuery>();
  const auto& key = std::get<settings::BigQueryAuth::JsonKey>(record.auth.value).content;
  try {
    // Thrown inside the try, so a missing key reaches the caller as the same DatabaseError kind as
    // a failed connect.
    if (!key)
      throw engines::BigQueryError(engines::BigQueryErrorKind::JsonKeyRequired,
                                   "JSON Key file is required for authentication");
    // Copied out in a scope of its own, so the mutex is free again before the client is built. A
    // later set_bigquery_endpoints affects only connections opened after it.
    engines::BigQueryEndpoints e;
    {
      std::lock_guard lock(endpoints_mutex);
      e = endpoints();
    }
    return std::make_shared<BigQueryConnection>(engines::bigquery_connect(
        runtime.executor(), *key, std::move(record.project_id), std::move(record.dataset), std::move(e)));
  } catch (const engines::BigQueryError&) {
    throw DatabaseError::wrap_current(DatabaseErrorKind::BigQuery);
  }
}

}  // namespace

void set_bigquery_endpoints(engines::BigQueryEndpoints e) {
  std::lock_guard lock(endpoints_mutex);
  endpoints() = std::move(e);
}

asio::awaitable<DatabaseConnection> connect_bigquery(Runtime& runtime, ConnectionConfig config) {
  co_return DatabaseConnection(open_bigquery(runtime, config));
}

asio::awaitable<std::optional<std::string>> test_bigquery(Runtime& runtime, ConnectionConfig config) {
  auto c = open_bigquery(runtime, config);
  auto running = BigQueryAdapter::execute(std::move(c), "SELECT 1;");
  co_await std::move(running);
  // Success has no text to report; a failure has already left as an exception from the await
  // above.
  co_return std::nullopt;
}

asio::awaitable<QueryResult> BigQueryAdapter::query(BigQueryPtr c, std::string sql) {
  return wrapped(engines::bigquery_query(c->client, std::move(sql)));
}

// A coroutine of its own because the client fills `rows` by reference: the sink lives in this
// frame and must outlast the await. The document is made only after the call has finished, and
// uses up the sink.
asio::awaitable<ByteBuffer> bigquery_reply(BigQueryPtr c, std::string sql, bool query,
                                           std::shared_ptr<FirstRows> first = nullptr) {
  EncodingRowSink rows(query, std::move(first));
  auto running = wrapped(engines::bigquery_query_into(c->client, std::move(sql), rows));
  const QueryResult result = co_await std::move(running);
  co_return std::move(rows).document(result);
}

asio::awaitable<ByteBuffer> BigQueryAdapter::query_reply(BigQueryPtr c, std::string sql,
                                                         std::shared_ptr<FirstRows> first) {
  return bigquery_reply(std::move(c), std::move(sql), true, std::move(first));
}

asio::awaitable<ByteBuffer> BigQueryAdapter::select_reply(BigQueryPtr c, std::string sql) {
  return bigquery_reply(std::move(c), std::move(sql), false);
}

asio::awaitable<RowList> BigQueryAdapter::select(BigQueryPtr c, std::string sql) {
  auto running = BigQueryAdapter::query(std::move(c), std::move(sql));
  QueryResult result = co_await std::move(running);
  co_return std::move(result.rows);
}

asio::awaitable<void> BigQueryAdapter::execute(BigQueryPtr c, std::string sql) {
  auto running = BigQueryAdapter::query(std::move(c), std::move(sql));
  co_await std::move(running);
}

asio::awaitable<void> BigQueryAdapter::transaction(BigQueryPtr c, std::vector<std::string> sqls) {
  for (auto& sql : sqls) {
    // `c` is copied, not moved, because the next round needs it. If the second of three texts
    // fails, the third is not sent and nothing undoes the first.
    auto running = BigQueryAdapter::execute(c, std::move(sql));
    co_await std::move(running);
  }
}

asio::awaitable<void> BigQueryAdapter::batch_insert(BigQueryPtr c, SharedChunks chunks) {
  // The runs need only the client, so it is copied and this reference to the connection is given
  // up before the long wait.
  engines::BigQueryClient base = c->client;
  c.reset();
  try {
    // The statements skip `wrapped`: a client error leaves the whole run and is converted once, in
    // the handler below.
    auto running =
        run_chunks_concurrently(*chunks, kConcurrentChunkRuns,
                                [base = std::move(base)](std::string statement) -> asio::awaitable<void> {
                                  return discard(engines::bigquery_query(base, std::move(statement)));
                                });
    co_await std::move(running);
  } catch (const engines::BigQueryError&) {
    throw DatabaseError::wrap_current(DatabaseErrorKind::BigQuery);
  }
}

}  // namespace qx::db
