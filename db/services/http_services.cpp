#include "db/services/http_services.h"

#include <cmath>

#include "cloudflare/api.h"
#include "db/result_names.h"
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

TursoPtr open_turso(Runtime& runtime, const ConnectionConfig& config) {
  const auto& record = record_of<ConnectionKind::Turso>(config);
  const auto* remote = std::get_if<settings::TursoDatabaseConfig::Remote>(&record.database.value);
  if (!remote) throw DatabaseError(DatabaseErrorKind::Turso, "Not a remote Turso database");
  return std::make_shared<TursoConnection>(runtime, client_call(DatabaseErrorKind::Turso, [&] {
                                             return services::turso_remote_new(runtime.executor(),
                                                                               remote->url, remote->token);
                                           }));
}

RqlitePtr open_rqlite(Runtime& runtime, const ConnectionConfig& config, bool bounded_replies = false) {
  auto options = services::rqlite_client_options(record_of<ConnectionKind::Rqlite>(config));
  options.bounded_replies = bounded_replies;
  return std::make_shared<RqliteConnection>(client_call(DatabaseErrorKind::Rqlite, [&] {
    return services::new_rqlite_client(runtime.executor(), std::move(options));
  }));
}

D1Ptr open_d1(Runtime& runtime, const ConnectionConfig& config) {
  return std::make_shared<D1Connection>(client_call(DatabaseErrorKind::D1, [&] {
    return services::new_d1_client(runtime.executor(), record_of<ConnectionKind::CloudflareD1>(config));
  }));
}

WaePtr open_wae(Runtime& runtime, const ConnectionConfig& config) {
  const auto& record = record_of<ConnectionKind::WorkersAnalyticsEngine>(config);
  return std::make_shared<WorkersAnalyticsEngineConnection>(
      client_call(DatabaseErrorKind::WorkersAnalyticsEngine, [&] {
        return services::new_wae_client(runtime.executor(), record.account_id, record.api_token,
                                        wae_api_origin());
      }));
}

R2SqlPtr open_r2sql(Runtime& runtime, const ConnectionConfig& config) {
  const auto& record = record_of<ConnectionKind::R2Sql>(config);
  return std::make_shared<R2SqlConnection>(client_call(DatabaseErrorKind::R2Sql, [&] {
    return services::new_r2sql_client(runtime.executor(), record.account_id, record.bucket_name,
                                      record.api_token, r2sql_api_origin());
  }));
}

// What differs between the services. Each states its error kind, its client, how it runs a statement
// (query) and into a RowSink (into), and the reply document its result makes (document). Optional: select,
// execute and transaction of the client's own, else rows of query, query discarded, and execute one
// statement after another.
struct TursoService {
  static constexpr auto kind = DatabaseErrorKind::Turso;
  static const services::TursoRemoteClient& client(const TursoConnection& c) { return *c.remote; }
  static auto query(const services::TursoRemoteClient& client, std::string sql) {
    return services::turso_remote_execute(client, std::move(sql));
  }
  static auto into(const services::TursoRemoteClient& client, std::string sql, RowSink& rows, bool) {
    return services::turso_remote_execute_into(client, std::move(sql), rows);
  }
  static ByteBuffer document(EncodingRowSink&& rows, const services::HranaStatementResult& r) {
    return std::move(rows).document(true, r.cols, r.affected_row_count,
                                    httpsql::saturating_millis(std::round(r.query_duration_ms)));
  }
  static auto transaction(const services::TursoRemoteClient& client, std::vector<std::string> sqls) {
    return services::turso_remote_transaction(client, std::move(sqls));
  }
};

struct RqliteService {
  static constexpr auto kind = DatabaseErrorKind::Rqlite;
  static const services::RqliteClient& client(const RqliteConnection& c) { return c.client; }
  static auto query(const services::RqliteClient& client, std::string sql) {
    return services::rqlite_request(client, std::move(sql));
  }
  static auto select(const services::RqliteClient& client, std::string sql) {
    return services::rqlite_select(client, std::move(sql));
  }
  static auto execute(const services::RqliteClient& client, std::string sql) {
    return services::rqlite_execute(client, std::move(sql));
  }
  static auto transaction(const services::RqliteClient& client, std::vector<std::string> sqls) {
    return services::rqlite_transaction(client, std::move(sqls));
  }
  // A select asks the query endpoint, which runs no writes.
  static auto into(const services::RqliteClient& client, std::string sql, RowSink& rows, bool query) {
    return query ? services::rqlite_request_into(client, std::move(sql), rows)
                 : services::rqlite_select_into(client, std::move(sql), rows);
  }
  static ByteBuffer document(EncodingRowSink&& rows, const services::RqliteResult& r) {
    return std::move(rows).document(r.rows_sent, services::rqlite_columns(r), r.rows_affected,
                                    services::rqlite_duration(r.time));
  }
};

struct D1Service {
  static constexpr auto kind = DatabaseErrorKind::D1;
  static const services::D1Client& client(const D1Connection& c) { return c.client; }
  static auto query(const services::D1Client& client, std::string sql) {
    return services::d1_query(client, std::move(sql));
  }
  static auto select(const services::D1Client& client, std::string sql) {
    return services::d1_select(client, std::move(sql));
  }
  static auto execute(const services::D1Client& client, std::string sql) {
    return services::d1_execute(client, std::move(sql));
  }
  static auto into(const services::D1Client& client, std::string sql, RowSink& rows, bool) {
    return services::d1_request_into(client, std::move(sql), rows);
  }
  static ByteBuffer document(EncodingRowSink&& rows, const services::D1QueryResult& r) {
    return std::move(rows).document(true, services::d1_columns(r), r.changes,
                                    services::d1_duration(r.duration));
  }
};

struct WaeService {
  static constexpr auto kind = DatabaseErrorKind::WorkersAnalyticsEngine;
  static const services::WaeClient& client(const WorkersAnalyticsEngineConnection& c) { return c.client; }
  static auto query(const services::WaeClient& client, std::string sql) {
    return services::wae_query(client, std::move(sql));
  }
  static auto into(const services::WaeClient& client, std::string sql, RowSink& rows, bool) {
    return services::wae_query_into(client, std::move(sql), rows);
  }
  static ByteBuffer document(EncodingRowSink&& rows, const QueryResult& r) {
    return std::move(rows).document(r);
  }
};

struct R2SqlService {
  static constexpr auto kind = DatabaseErrorKind::R2Sql;
  static const services::R2SqlClient& client(const R2SqlConnection& c) { return c.client; }
  static auto query(const services::R2SqlClient& client, std::string sql) {
    return services::r2sql_query(client, std::move(sql));
  }
  static auto into(const services::R2SqlClient& client, std::string sql, RowSink& rows, bool) {
    return services::r2sql_query_into(client, std::move(sql), rows);
  }
  static ByteBuffer document(EncodingRowSink&& rows, const QueryResult& r) {
    return std::move(rows).document(r);
  }
};

// The one shape of every service's entry points, over its traits S; `c` keeps the connection alive.
template <class S, class P>
asio::awaitable<QueryResult> service_query(P c, std::string sql) {
  auto running = wrapped(S::kind, S::query(S::client(*c), std::move(sql)));
  co_return co_await std::move(running);
}

template <class S, class P>
asio::awaitable<RowList> service_select(P c, std::string sql) {
  if constexpr (requires { &S::select; }) {
    auto running = wrapped(S::kind, S::select(S::client(*c), std::move(sql)));
    co_return co_await std::move(running);
  } else {
    auto running = service_query<S>(c, std::move(sql));
    QueryResult result = co_await std::move(running);
    co_return std::move(result.rows);
  }
}

template <class S, class P>
asio::awaitable<void> service_execute(P c, std::string sql) {
  if constexpr (requires { &S::execute; }) {
    auto running = wrapped(S::kind, S::execute(S::client(*c), std::move(sql)));
    co_await std::move(running);
  } else {
    auto running = service_query<S>(c, std::move(sql));
    co_await std::move(running);
  }
}

// Without a transaction of the service's own, one statement after another; the first failure ends it.
template <class S, class P>
asio::awaitable<void> service_transaction(P c, std::vector<std::string> sqls) {
  if constexpr (requires { &S::transaction; }) {
    auto running = wrapped(S::kind, S::transaction(S::client(*c), std::move(sqls)));
    co_await std::move(running);
  } else {
    for (auto& sql : sqls) {
      auto running = service_execute<S>(c, std::move(sql));
      co_await std::move(running);
    }
  }
}

// The sql_query (`query`) or sql_select reply, its rows encoded as the body is read.
template <class S, class P>
asio::awaitable<ByteBuffer> service_reply(P c, std::string sql, bool query,
                                          std::shared_ptr<FirstRows> first = nullptr) {
  EncodingRowSink rows(query, std::move(first));
  auto running = wrapped(S::kind, S::into(S::client(*c), std::move(sql), rows, query));
  const auto result = co_await std::move(running);
  co_return S::document(std::move(rows), result);
}

}  // namespace

std::string wae_api_origin() {
  return cloudflare::api_origin();
}
std::string r2sql_api_origin() {
  return cloudflare::api_origin(std::nullopt, services::kR2SqlApiOrigin);
}

DatabaseError wae_read_only() {
  return {DatabaseErrorKind::WorkersAnalyticsEngine,
          services::wae_message("Workers Analytics Engine is read-only.").what()};
}
DatabaseError r2sql_read_only() {
  return {DatabaseErrorKind::R2Sql, "R2 SQL is read-only."};
}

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
  return service_query<TursoService>(c, std::move(sql));
}
asio::awaitable<RowList> turso_select(TursoPtr c, std::string sql) {
  return service_select<TursoService>(c, std::move(sql));
}
asio::awaitable<void> turso_execute(TursoPtr c, std::string sql) {
  return service_execute<TursoService>(c, std::move(sql));
}
asio::awaitable<void> turso_transaction(TursoPtr c, std::vector<std::string> sqls) {
  return service_transaction<TursoService>(c, std::move(sqls));
}
asio::awaitable<ByteBuffer> turso_query_reply(TursoPtr c, std::string sql, std::shared_ptr<FirstRows> first) {
  return service_reply<TursoService>(c, std::move(sql), true, std::move(first));
}
asio::awaitable<ByteBuffer> turso_select_reply(TursoPtr c, std::string sql) {
  return service_reply<TursoService>(c, std::move(sql), false);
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
  return service_query<RqliteService>(c, std::move(sql));
}
asio::awaitable<RowList> rqlite_select(RqlitePtr c, std::string sql) {
  return service_select<RqliteService>(c, std::move(sql));
}
asio::awaitable<void> rqlite_execute(RqlitePtr c, std::string sql) {
  return service_execute<RqliteService>(c, std::move(sql));
}
asio::awaitable<void> rqlite_transaction(RqlitePtr c, std::vector<std::string> sqls) {
  return service_transaction<RqliteService>(c, std::move(sqls));
}
asio::awaitable<ByteBuffer> rqlite_query_reply(RqlitePtr c, std::string sql,
                                               std::shared_ptr<FirstRows> first) {
  return service_reply<RqliteService>(c, std::move(sql), true, std::move(first));
}
asio::awaitable<ByteBuffer> rqlite_select_reply(RqlitePtr c, std::string sql) {
  return service_reply<RqliteService>(c, std::move(sql), false);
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
  return service_query<D1Service>(c, std::move(sql));
}
asio::awaitable<RowList> d1_select(D1Ptr c, std::string sql) {
  return service_select<D1Service>(c, std::move(sql));
}
asio::awaitable<void> d1_execute(D1Ptr c, std::string sql) {
  return service_execute<D1Service>(c, std::move(sql));
}
asio::awaitable<void> d1_transaction(D1Ptr c, std::vector<std::string> sqls) {
  return service_transaction<D1Service>(c, std::move(sqls));
}
asio::awaitable<ByteBuffer> d1_query_reply(D1Ptr c, std::string sql, std::shared_ptr<FirstRows> first) {
  return service_reply<D1Service>(c, std::move(sql), true, std::move(first));
}
asio::awaitable<ByteBuffer> d1_select_reply(D1Ptr c, std::string sql) {
  return service_reply<D1Service>(c, std::move(sql), false);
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
  return service_query<WaeService>(c, std::move(sql));
}
asio::awaitable<RowList> wae_select(WaePtr c, std::string sql) {
  return service_select<WaeService>(c, std::move(sql));
}
asio::awaitable<ByteBuffer> wae_query_reply(WaePtr c, std::string sql, std::shared_ptr<FirstRows> first) {
  return service_reply<WaeService>(c, std::move(sql), true, std::move(first));
}
asio::awaitable<ByteBuffer> wae_select_reply(WaePtr c, std::string sql) {
  return service_reply<WaeService>(c, std::move(sql), false);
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
  return service_query<R2SqlService>(c, std::move(sql));
}
asio::awaitable<RowList> r2sql_select(R2SqlPtr c, std::string sql) {
  return service_select<R2SqlService>(c, std::move(sql));
}
asio::awaitable<ByteBuffer> r2sql_query_reply(R2SqlPtr c, std::string sql, std::shared_ptr<FirstRows> first) {
  return service_reply<R2SqlService>(c, std::move(sql), true, std::move(first));
}
asio::awaitable<ByteBuffer> r2sql_select_reply(R2SqlPtr c, std::string sql) {
  return service_reply<R2SqlService>(c, std::move(sql), false);
}

}  // namespace qx::db
