#include "db/result_names.h"
#include "db/services/http_services.h"

#include <cmath>
#include <cstdlib>

#include "result/encoding_row_sink.h"
#include "result/error.h"

namespace qx::db {
namespace {

using settings::ConnectionConfig;
using settings::ConnectionKind;

template <ConnectionKind K>
const auto& record_of(const ConnectionConfig& config) {
  return std::get<static_cast<std::size_t>(K)>(config.value);
}

// Runs a client call (plain or awaited), its failure wrapped as `kind` with the client's text.
template <class F>
auto client_call(DatabaseErrorKind kind, F make) {
  try {
    return make();
  } catch (const std::exception&) {
    throw DatabaseError::wrap_current(kind);
  }
}

template <class T>
asio::awaitable<T> wrapped(DatabaseErrorKind kind, asio::awaitable<T> call) {
  try {
    co_return co_await std::move(call);
  } catch (const std::exception&) {
    throw DatabaseError::wrap_current(kind);
  }
}

asio::awaitable<void> wrapped(DatabaseErrorKind kind, asio::awaitable<void> call) {
  try {
    co_await std::move(call);
  } catch (const std::exception&) {
    throw DatabaseError::wrap_current(kind);
  }
}

std::string test_origin_or(std::string_view fallback) {
  if (const char* origin = std::getenv("QX_CLOUDFLARE_API_ORIGIN"); origin && *origin) return origin;
  return std::string(fallback);
}

TursoPtr open_turso(Runtime& runtime, const ConnectionConfig& config) {
  const auto& record = record_of<ConnectionKind::Turso>(config);
  const auto* remote = std::get_if<settings::TursoDatabaseConfig::Remote>(&record.database.value);
  if (!remote) throw DatabaseError(DatabaseErrorKind::Turso, "Not a remote Turso database");
  return std::make_shared<TursoConnection>(runtime, client_call(DatabaseErrorKind::Turso, [&] {
    return services::turso_remote_new(runtime.executor(), remote->url, remote->token);
  }));
}

RqlitePtr open_rqlite(Runtime& runtime, const ConnectionConfig& config, bool bounded_replies = false) {
  auto options = services::rqlite_client_options(record_of<ConnectionKind::Rqlite>(config));
  options.bounded_replies = bounded_replies;
  return std::make_shared<RqliteConnection>(client_call(
      DatabaseErrorKind::Rqlite, [&] { return services::new_rqlite_client(runtime.executor(), std::move(options)); }));
}

D1Ptr open_d1(Runtime& runtime, const ConnectionConfig& config) {
  return std::make_shared<D1Connection>(client_call(DatabaseErrorKind::D1, [&] {
    return services::new_d1_client(runtime.executor(), record_of<ConnectionKind::CloudflareD1>(config));
  }));
}

WaePtr open_wae(Runtime& runtime, const ConnectionConfig& config) {
  const auto& record = record_of<ConnectionKind::WorkersAnalyticsEngine>(config);
  return std::make_shared<WorkersAnalyticsEngineConnection>(client_call(DatabaseErrorKind::WorkersAnalyticsEngine, [&] {
    return services::new_wae_client(runtime.executor(), record.account_id, record.api_token, wae_api_origin());
  }));
}

R2SqlPtr open_r2sql(Runtime& runtime, const ConnectionConfig& config) {
  const auto& record = record_of<ConnectionKind::R2Sql>(config);
  return std::make_shared<R2SqlConnection>(client_call(DatabaseErrorKind::R2Sql, [&] {
    return services::new_r2sql_client(runtime.executor(), record.account_id, record.bucket_name, record.api_token,
                                     r2sql_api_origin());
  }));
}

}  // namespace

std::string wae_api_origin() { return test_origin_or(services::kCloudflareApiOrigin); }
std::string r2sql_api_origin() { return test_origin_or(services::kR2SqlApiOrigin); }

DatabaseError wae_read_only() {
  return {DatabaseErrorKind::WorkersAnalyticsEngine, services::wae_message("Workers Analytics Engine is read-only.").what()};
}
DatabaseError r2sql_read_only() { return {DatabaseErrorKind::R2Sql, "R2 SQL is read-only."}; }

// ---- Remote Turso ----

asio::awaitable<DatabaseConnection> connect_turso_remote(Runtime& runtime, ConnectionConfig config) {
  co_return DatabaseConnection(open_turso(runtime, config));
}

asio::awaitable<std::optional<std::string>> test_turso_remote(Runtime& runtime, ConnectionConfig config) {
  auto c = open_turso(runtime, config);
  auto testing = turso_query(c, "SELECT * FROM sqlite_master LIMIT 0;");
  co_await std::move(testing);
  co_return std::nullopt;
}

asio::awaitable<QueryResult> turso_query(TursoPtr c, std::string sql) {
  auto running = wrapped(DatabaseErrorKind::Turso, services::turso_remote_execute(*c->remote, std::move(sql)));
  co_return co_await std::move(running);
}
asio::awaitable<RowList> turso_select(TursoPtr c, std::string sql) {
  auto running = turso_query(c, std::move(sql));
  QueryResult result = co_await std::move(running);
  co_return std::move(result.rows);
}
asio::awaitable<ByteBuffer> turso_query_reply(TursoPtr c, std::string sql, std::shared_ptr<FirstRows> first) {
  EncodingRowSink rows(true, std::move(first));
  auto running =
      wrapped(DatabaseErrorKind::Turso, services::turso_remote_execute_into(*c->remote, std::move(sql), rows));
  const services::HranaStatementResult r = co_await std::move(running);
  co_return encode_query_document(r.cols, std::move(rows).take(true), r.affected_row_count,
                                  httpsql::saturating_millis(std::round(r.query_duration_ms)));
}
asio::awaitable<ByteBuffer> turso_select_reply(TursoPtr c, std::string sql) {
  EncodingRowSink rows(false);
  auto running =
      wrapped(DatabaseErrorKind::Turso, services::turso_remote_execute_into(*c->remote, std::move(sql), rows));
  co_await std::move(running);
  co_return encode_select_document(std::move(rows).take(true));
}
asio::awaitable<void> turso_execute(TursoPtr c, std::string sql) {
  auto running = turso_query(c, std::move(sql));
  co_await std::move(running);
}
asio::awaitable<void> turso_transaction(TursoPtr c, std::vector<std::string> sqls) {
  auto running = wrapped(DatabaseErrorKind::Turso, services::turso_remote_transaction(*c->remote, std::move(sqls)));
  co_await std::move(running);
}

// ---- rqlite ----

asio::awaitable<DatabaseConnection> connect_rqlite(Runtime& runtime, ConnectionConfig config) {
  co_return DatabaseConnection(open_rqlite(runtime, config));
}

asio::awaitable<std::optional<std::string>> test_rqlite(Runtime& runtime, ConnectionConfig config) {
  auto c = open_rqlite(runtime, config, true);
  auto probing = rqlite_query(c, "SELECT 1");
  co_await std::move(probing);
  auto asking = wrapped(DatabaseErrorKind::Rqlite, services::rqlite_status(c->client));
  const auto status = co_await std::move(asking);
  co_return "rqlite: " + status.version + ", SQLite: v" + status.sqlite_version;
}

asio::awaitable<QueryResult> rqlite_query(RqlitePtr c, std::string sql) {
  auto running = wrapped(DatabaseErrorKind::Rqlite, services::rqlite_request(c->client, std::move(sql)));
  co_return co_await std::move(running);
}
asio::awaitable<RowList> rqlite_select(RqlitePtr c, std::string sql) {
  auto running = wrapped(DatabaseErrorKind::Rqlite, services::rqlite_select(c->client, std::move(sql)));
  co_return co_await std::move(running);
}
asio::awaitable<ByteBuffer> rqlite_query_reply(RqlitePtr c, std::string sql, std::shared_ptr<FirstRows> first) {
  EncodingRowSink rows(true, std::move(first));
  auto running = wrapped(DatabaseErrorKind::Rqlite, services::rqlite_request_into(c->client, std::move(sql), rows));
  const services::RqliteResult r = co_await std::move(running);
  co_return encode_query_document(services::rqlite_columns(r), std::move(rows).take(r.rows_sent), r.rows_affected,
                                  services::rqlite_duration(r.time));
}
asio::awaitable<ByteBuffer> rqlite_select_reply(RqlitePtr c, std::string sql) {
  EncodingRowSink rows(false);
  auto running = wrapped(DatabaseErrorKind::Rqlite, services::rqlite_select_into(c->client, std::move(sql), rows));
  const services::RqliteResult r = co_await std::move(running);
  co_return encode_select_document(std::move(rows).take(r.rows_sent));
}
asio::awaitable<void> rqlite_execute(RqlitePtr c, std::string sql) {
  auto running = wrapped(DatabaseErrorKind::Rqlite, services::rqlite_execute(c->client, std::move(sql)));
  co_await std::move(running);
}
asio::awaitable<void> rqlite_transaction(RqlitePtr c, std::vector<std::string> sqls) {
  auto running = wrapped(DatabaseErrorKind::Rqlite, services::rqlite_transaction(c->client, std::move(sqls)));
  co_await std::move(running);
}

// ---- Cloudflare D1 ----

asio::awaitable<DatabaseConnection> connect_d1(Runtime& runtime, ConnectionConfig config) {
  co_return DatabaseConnection(open_d1(runtime, config));
}

asio::awaitable<std::optional<std::string>> test_d1(Runtime& runtime, ConnectionConfig config) {
  auto c = open_d1(runtime, config);
  auto testing = d1_query(c, "SELECT 1");
  co_await std::move(testing);
  co_return std::nullopt;
}

asio::awaitable<QueryResult> d1_query(D1Ptr c, std::string sql) {
  auto running = wrapped(DatabaseErrorKind::D1, services::d1_query(c->client, std::move(sql)));
  co_return co_await std::move(running);
}
asio::awaitable<RowList> d1_select(D1Ptr c, std::string sql) {
  auto running = wrapped(DatabaseErrorKind::D1, services::d1_select(c->client, std::move(sql)));
  co_return co_await std::move(running);
}
asio::awaitable<ByteBuffer> d1_query_reply(D1Ptr c, std::string sql, std::shared_ptr<FirstRows> first) {
  EncodingRowSink rows(true, std::move(first));
  auto running = wrapped(DatabaseErrorKind::D1, services::d1_request_into(c->client, std::move(sql), rows));
  const services::D1QueryResult r = co_await std::move(running);
  co_return encode_query_document(services::d1_columns(r), std::move(rows).take(true), r.changes,
                                  services::d1_duration(r.duration));
}
asio::awaitable<ByteBuffer> d1_select_reply(D1Ptr c, std::string sql) {
  EncodingRowSink rows(false);
  auto running = wrapped(DatabaseErrorKind::D1, services::d1_request_into(c->client, std::move(sql), rows));
  co_await std::move(running);
  co_return encode_select_document(std::move(rows).take(true));
}
asio::awaitable<void> d1_execute(D1Ptr c, std::string sql) {
  auto running = wrapped(DatabaseErrorKind::D1, services::d1_execute(c->client, std::move(sql)));
  co_await std::move(running);
}
asio::awaitable<void> d1_transaction(D1Ptr c, std::vector<std::string> sqls) {
  for (auto& sql : sqls) {
    auto running = d1_execute(c, std::move(sql));
    co_await std::move(running);
  }
}

// ---- Workers Analytics Engine and R2 SQL ----

asio::awaitable<DatabaseConnection> connect_wae(Runtime& runtime, ConnectionConfig config) {
  co_return DatabaseConnection(open_wae(runtime, config));
}

asio::awaitable<std::optional<std::string>> test_wae(Runtime& runtime, ConnectionConfig config) {
  auto c = open_wae(runtime, config);
  auto testing = wae_query(c, "SELECT now() as _;");
  co_await std::move(testing);
  co_return std::nullopt;
}

asio::awaitable<QueryResult> wae_query(WaePtr c, std::string sql) {
  auto running = wrapped(DatabaseErrorKind::WorkersAnalyticsEngine, services::wae_query(c->client, std::move(sql)));
  co_return co_await std::move(running);
}
asio::awaitable<RowList> wae_select(WaePtr c, std::string sql) {
  auto running = wae_query(c, std::move(sql));
  QueryResult result = co_await std::move(running);
  co_return std::move(result.rows);
}

asio::awaitable<ByteBuffer> wae_reply(WaePtr c, std::string sql, bool query,
                                      std::shared_ptr<FirstRows> first = nullptr) {
  EncodingRowSink rows(query, std::move(first));
  auto running = wrapped(DatabaseErrorKind::WorkersAnalyticsEngine,
                         services::wae_query_into(c->client, std::move(sql), rows));
  const QueryResult result = co_await std::move(running);
  if (!query) co_return encode_select_document(std::move(rows).take(true));
  co_return encode_query_document(result.columns, std::move(rows).take(true), result.rows_affected, result.duration);
}
asio::awaitable<ByteBuffer> wae_query_reply(WaePtr c, std::string sql, std::shared_ptr<FirstRows> first) {
  return wae_reply(std::move(c), std::move(sql), true, std::move(first));
}
asio::awaitable<ByteBuffer> wae_select_reply(WaePtr c, std::string sql) {
  return wae_reply(std::move(c), std::move(sql), false);
}

asio::awaitable<DatabaseConnection> connect_r2sql(Runtime& runtime, ConnectionConfig config) {
  co_return DatabaseConnection(open_r2sql(runtime, config));
}

asio::awaitable<std::optional<std::string>> test_r2sql(Runtime& runtime, ConnectionConfig config) {
  auto c = open_r2sql(runtime, config);
  auto testing = r2sql_query(c, "SHOW NAMESPACES;");
  co_await std::move(testing);
  co_return std::nullopt;
}

asio::awaitable<QueryResult> r2sql_query(R2SqlPtr c, std::string sql) {
  auto running = wrapped(DatabaseErrorKind::R2Sql, services::r2sql_query(c->client, std::move(sql)));
  co_return co_await std::move(running);
}
asio::awaitable<RowList> r2sql_select(R2SqlPtr c, std::string sql) {
  auto running = r2sql_query(c, std::move(sql));
  QueryResult result = co_await std::move(running);
  co_return std::move(result.rows);
}
asio::awaitable<ByteBuffer> r2sql_reply(R2SqlPtr c, std::string sql, bool query,
                                        std::shared_ptr<FirstRows> first = nullptr) {
  EncodingRowSink rows(query, std::move(first));
  auto running = wrapped(DatabaseErrorKind::R2Sql, services::r2sql_query_into(c->client, std::move(sql), rows));
  const QueryResult result = co_await std::move(running);
  if (!query) co_return encode_select_document(std::move(rows).take(true));
  co_return encode_query_document(result.columns, std::move(rows).take(true), result.rows_affected, result.duration);
}
asio::awaitable<ByteBuffer> r2sql_query_reply(R2SqlPtr c, std::string sql, std::shared_ptr<FirstRows> first) {
  return r2sql_reply(std::move(c), std::move(sql), true, std::move(first));
}
asio::awaitable<ByteBuffer> r2sql_select_reply(R2SqlPtr c, std::string sql) {
  return r2sql_reply(std::move(c), std::move(sql), false);
}

}  // namespace qx::db
