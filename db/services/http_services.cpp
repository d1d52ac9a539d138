#include "db/services/http_services.h"

#include <cmath>

#include "cloudflare/api.h"
#include "db/batch_insert/batch_insert.h"
#include "db/result_names.h"
#include "result/encoding_row_sink.h"
#include "result/error.h"
#include "testdata/random.h"

namespace qx::db {
namespace {

using settings::ConnectionConfig;
using settings::ConnectionKind;

template <ConnectionKind K>
const auto& record_of(const ConnectionConfig& config) {
  return std::get<static_cast<std::size_t>(K)>(config.value);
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

// What differs between the services, per payload: its error kind, how its connection is made from the
// settings (open; `testing` for a test's), the statement a test runs (test_statement), its client, how it
// runs a statement (query) and into a RowSink (into), and the reply document its result makes (document).
// Optional: select, execute and transaction of the client's own, else rows of query, query discarded, and
// execute one statement after another; version, what a test reports after its statement, else nothing;
// read_only_error, the refusal of a read-only service's writes; batch_runs, its batch insert's requests in
// flight.
template <class C>
struct Service;

template <>
struct Service<TursoConnection> {
  static constexpr auto kind = DatabaseErrorKind::Turso;
  static constexpr const char* test_statement = "SELECT * FROM sqlite_master LIMIT 0;";
  static TursoPtr open(Runtime& runtime, const ConnectionConfig& config, bool) {
    const auto& record = record_of<ConnectionKind::Turso>(config);
    const auto* remote = std::get_if<settings::TursoDatabaseConfig::Remote>(&record.database.value);
    if (!remote) throw DatabaseError(kind, "Not a remote Turso database");
    return std::make_shared<TursoConnection>(runtime, client_call(kind, [&] {
                                               return services::turso_remote_new(runtime.executor(),
                                                                                 remote->url, remote->token);
                                             }));
  }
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

template <>
struct Service<RqliteConnection> {
  static constexpr auto kind = DatabaseErrorKind::Rqlite;
  static constexpr const char* test_statement = "SELECT 1";
  // A test's replies are bounded.
  static RqlitePtr open(Runtime& runtime, const ConnectionConfig& config, bool testing) {
    auto options = services::rqlite_client_options(record_of<ConnectionKind::Rqlite>(config));
    options.bounded_replies = testing;
    return std::make_shared<RqliteConnection>(client_call(
        kind, [&] { return services::new_rqlite_client(runtime.executor(), std::move(options)); }));
  }
  static asio::awaitable<std::optional<std::string>> version(const services::RqliteClient& client) {
    auto asking = wrapped(kind, services::rqlite_status(client));
    const auto status = co_await std::move(asking);
    co_return "rqlite: " + status.version + ", SQLite: v" + status.sqlite_version;
  }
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

template <>
struct Service<D1Connection> {
  static constexpr auto kind = DatabaseErrorKind::D1;
  static constexpr std::size_t batch_runs = kD1ConcurrentChunkRuns;
  static constexpr const char* test_statement = "SELECT 1";
  static D1Ptr open(Runtime& runtime, const ConnectionConfig& config, bool) {
    return std::make_shared<D1Connection>(client_call(kind, [&] {
      return services::new_d1_client(runtime.executor(), record_of<ConnectionKind::CloudflareD1>(config));
    }));
  }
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

template <>
struct Service<WorkersAnalyticsEngineConnection> {
  static constexpr auto kind = DatabaseErrorKind::WorkersAnalyticsEngine;
  static constexpr const char* test_statement = "SELECT now() as _;";
  static WaePtr open(Runtime& runtime, const ConnectionConfig& config, bool) {
    const auto& record = record_of<ConnectionKind::WorkersAnalyticsEngine>(config);
    return std::make_shared<WorkersAnalyticsEngineConnection>(client_call(kind, [&] {
      return services::new_wae_client(runtime.executor(), record.account_id, record.api_token,
                                      wae_api_origin());
    }));
  }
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
  static DatabaseError read_only_error() {
    return {kind, services::wae_message("Workers Analytics Engine is read-only.").what()};
  }
};

template <>
struct Service<R2SqlConnection> {
  static constexpr auto kind = DatabaseErrorKind::R2Sql;
  static constexpr const char* test_statement = "SHOW NAMESPACES;";
  static R2SqlPtr open(Runtime& runtime, const ConnectionConfig& config, bool) {
    const auto& record = record_of<ConnectionKind::R2Sql>(config);
    return std::make_shared<R2SqlConnection>(client_call(kind, [&] {
      return services::new_r2sql_client(runtime.executor(), record.account_id, record.bucket_name,
                                        record.api_token, r2sql_api_origin());
    }));
  }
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
  static DatabaseError read_only_error() { return {kind, "R2 SQL is read-only."}; }
};

// One statement of a batch insert on the run's own copy of the client, which lives in the run's frame until
// it ends or is abandoned.
template <class C, class Client>
asio::awaitable<void> run_copy(Client copy, std::string statement) {
  if constexpr (requires { &Service<C>::execute; }) {
    auto running = Service<C>::execute(copy, std::move(statement));
    co_await std::move(running);
  } else {
    auto running = Service<C>::query(copy, std::move(statement));
    co_await std::move(running);
  }
}

}  // namespace

// The one shape of every service's operations, over its traits; `c` keeps the connection alive.

template <class C>
asio::awaitable<DatabaseConnection> ServiceAdapter<C>::connect(Runtime& runtime, ConnectionConfig config) {
  co_return DatabaseConnection(Service<C>::open(runtime, config, false));
}

template <class C>
asio::awaitable<std::optional<std::string>> ServiceAdapter<C>::test(Runtime& runtime,
                                                                    ConnectionConfig config) {
  using S = Service<C>;
  auto c = S::open(runtime, config, true);
  auto testing = query(c, S::test_statement);
  co_await std::move(testing);
  if constexpr (requires { &S::version; }) {
    auto asking = S::version(S::client(*c));
    co_return co_await std::move(asking);
  } else {
    co_return std::nullopt;
  }
}

template <class C>
asio::awaitable<QueryResult> ServiceAdapter<C>::query(Ptr c, std::string sql) {
  using S = Service<C>;
  auto running = wrapped(S::kind, S::query(S::client(*c), std::move(sql)));
  co_return co_await std::move(running);
}

template <class C>
asio::awaitable<RowList> ServiceAdapter<C>::select(Ptr c, std::string sql) {
  using S = Service<C>;
  if constexpr (requires { &S::select; }) {
    auto running = wrapped(S::kind, S::select(S::client(*c), std::move(sql)));
    co_return co_await std::move(running);
  } else {
    auto running = query(c, std::move(sql));
    QueryResult result = co_await std::move(running);
    co_return std::move(result.rows);
  }
}

template <class C>
asio::awaitable<void> ServiceAdapter<C>::execute(Ptr c, std::string sql) {
  using S = Service<C>;
  if constexpr (refuses_writes<C>) {
    co_await fail_with<void>(S::read_only_error());
  } else if constexpr (requires { &S::execute; }) {
    auto running = wrapped(S::kind, S::execute(S::client(*c), std::move(sql)));
    co_await std::move(running);
  } else {
    auto running = query(c, std::move(sql));
    co_await std::move(running);
  }
}

template <class C>
asio::awaitable<void> ServiceAdapter<C>::transaction(Ptr c, std::vector<std::string> sqls) {
  using S = Service<C>;
  if constexpr (refuses_writes<C>) {
    co_await fail_with<void>(S::read_only_error());
  } else if constexpr (requires { &S::transaction; }) {
    auto running = wrapped(S::kind, S::transaction(S::client(*c), std::move(sqls)));
    co_await std::move(running);
  } else {
    for (auto& sql : sqls) {
      auto running = execute(c, std::move(sql));
      co_await std::move(running);
    }
  }
}

// The sql_query (`query`) or sql_select reply, its rows encoded as the body is read.
template <class C>
asio::awaitable<ByteBuffer> ServiceAdapter<C>::query_reply(Ptr c, std::string sql,
                                                           std::shared_ptr<FirstRows> first) {
  using S = Service<C>;
  EncodingRowSink rows(true, std::move(first));
  auto running = wrapped(S::kind, S::into(S::client(*c), std::move(sql), rows, true));
  const auto result = co_await std::move(running);
  co_return S::document(std::move(rows), result);
}

template <class C>
asio::awaitable<ByteBuffer> ServiceAdapter<C>::select_reply(Ptr c, std::string sql) {
  using S = Service<C>;
  EncodingRowSink rows(false);
  auto running = wrapped(S::kind, S::into(S::client(*c), std::move(sql), rows, false));
  const auto result = co_await std::move(running);
  co_return S::document(std::move(rows), result);
}

template <class C>
asio::awaitable<void> ServiceAdapter<C>::batch_insert(Ptr c, SharedChunks chunks) {
  using S = Service<C>;
  if constexpr (refuses_writes<C>) {
    co_await fail_with<void>(S::read_only_error());
  } else {
    std::size_t limit = kConcurrentChunkRuns;
    if constexpr (requires { S::batch_runs; }) limit = S::batch_runs;
    ChunkStarter start = [client = S::client(*c)](std::string statement) {
      return run_copy<C>(client, std::move(statement));
    };
    try {
      auto running = run_chunks_concurrently(*chunks, limit, std::move(start));
      co_await std::move(running);
    } catch (const testdata::BatchInsertError&) {
      throw;
    } catch (const std::exception&) {
      throw DatabaseError::wrap_current(S::kind);
    }
  }
}

template struct ServiceAdapter<TursoConnection>;
template struct ServiceAdapter<RqliteConnection>;
template struct ServiceAdapter<D1Connection>;
template struct ServiceAdapter<WorkersAnalyticsEngineConnection>;
template struct ServiceAdapter<R2SqlConnection>;

std::string wae_api_origin() {
  return cloudflare::api_origin();
}
std::string r2sql_api_origin() {
  return cloudflare::api_origin(std::nullopt, services::kR2SqlApiOrigin);
}

}  // namespace qx::db
