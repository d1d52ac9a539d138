/*
 * Runs SQL against five HTTP database services through one set of coroutine templates. Service<C>
 * names what a service offers, or marks an entry kFallback, and ServiceAdapter<C> reads it through
 * Traits as S<C>, choosing branches at compile time. Data flows from the stored client into a
 * service call wrapped with the service's error kind; the reply operations lend that call a row
 * sink, then build the document from the filled sink and the call's result. Read-only services
 * fail a write before the client is used. Explicit instantiations near the end emit the adapter
 * for the five payloads.
 */
#include "db/services/http_services.h"

#include <cmath>

#include "cloudflare/api.h"
#include "db/batch_insert/batch_insert.h"
#include "db/result_names.h"
#include "db/traits.h"
#include "result/encoding_row_sink.h"
#include "result/error.h"
#include "testdata/random.h"

namespace qx::db {
namespace {

using settings::ConnectionConfig;
using settings::ConnectionKind;

// What differs between the services, per payload, in the vocabulary of db/traits.h. A test's connection
// (`open`'s `testing`) may bound its replies.
template <class C>
struct Service;

template <>
struct Service<TursoConnection> {
  static constexpr auto kind = DatabaseErrorKind::Turso;
  // sqlite_master exists in an empty database too, and LIMIT 0 asks for no rows, so the test
  // depends on no user table.
  static constexpr const char* test_statement = "SELECT * FROM sqlite_master LIMIT 0;";
  static TursoPtr open(Runtime& runtime, const ConnectionConfig& config, bool) {
    const auto& record = config.get<ConnectionKind::Turso>();
    // get_if gives null when the variant holds another form of Turso database; that is thrown
    // directly as a Turso error, before a client is built. Otherwise remote points into config,
    // which stays alive while the client is made.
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
    // Rounds to whole milliseconds, halves away from zero, before the conversion: 2.5 becomes 3
    // and 2.4 becomes 2.
    return std::move(rows).document(true, r.cols, r.affected_row_count,
                                    httpsql::saturating_millis(std::round(r.query_duration_ms)));
  }
  static auto transaction(const services::TursoRemoteClient& client, std::vector<std::string> sqls) {
    return services::turso_remote_transaction(client, std::move(sqls));
  }
  // kFallback marks an entry this service does not supply. falls_back tests the entry's type, so
  // the choice is made at compile time and the branch not taken is not instantiated.
  static constexpr auto version = kFallback;
  static constexpr auto select = kFallback;
  static constexpr auto execute = kFallback;
  static constexpr auto read_only_error = kFallback;
  static constexpr auto batch_runs = kFallback;
  static constexpr auto batch_client = kFallback;
  static constexpr auto batch_statement = kFallback;
};

template <>
struct Service<RqliteConnection> {
  static constexpr auto kind = DatabaseErrorKind::Rqlite;
  static constexpr const char* test_statement = "SELECT 1";
  // A test's replies are bounded.
  static RqlitePtr open(Runtime& runtime, const ConnectionConfig& config, bool testing) {
    // auto makes a local copy, so the flag set next affects this client and not the stored config.
    // testing is true when test opens the connection and false when connect does.
    auto options = services::rqlite_client_options(config.get<ConnectionKind::Rqlite>());
    options.bounded_replies = testing;
    return std::make_shared<RqliteConnection>(client_call(
        kind, [&] { return services::new_rqlite_client(runtime.executor(), std::move(options)); }));
  }
  // Builds one line from the status reply: version A and sqlite_version B give "rqlite: A, SQLite:
  // vB". The client is held by reference across the suspension, so the connection must outlive the
  // returned awaitable.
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
    // query is true from query_reply and false from select_reply. Both calls have to yield the
    // same type, because the return type is deduced from this one expression.
    return query ? services::rqlite_request_into(client, std::move(sql), rows)
                 : services::rqlite_select_into(client, std::move(sql), rows);
  }
  static ByteBuffer document(EncodingRowSink&& rows, const services::RqliteResult& r) {
    return std::move(rows).document(r.rows_sent, services::rqlite_columns(r), r.rows_affected,
                                    services::rqlite_duration(r.time));
  }
  static constexpr auto read_only_error = kFallback;
  static constexpr auto batch_runs = kFallback;
  static constexpr auto batch_client = kFallback;
  static constexpr auto batch_statement = kFallback;
};

template <>
struct Service<D1Connection> {
  static constexpr auto kind = DatabaseErrorKind::D1;
  // Replaces the kConcurrentChunkRuns default that batch_insert passes to batch_runs_of, so D1
  // gets its own limit on statements in flight.
  static constexpr std::size_t batch_runs = kD1ConcurrentChunkRuns;
  static constexpr const char* test_statement = "SELECT 1";
  static D1Ptr open(Runtime& runtime, const ConnectionConfig& config, bool) {
    return std::make_shared<D1Connection>(client_call(kind, [&] {
      return services::new_d1_client(runtime.executor(), config.get<ConnectionKind::CloudflareD1>());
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
  static constexpr auto version = kFallback;
  static constexpr auto transaction = kFallback;
  static constexpr auto read_only_error = kFallback;
  static constexpr auto batch_client = kFallback;
  static constexpr auto batch_statement = kFallback;
};

// Supplying read_only_error makes this a read-only service; Adapter's read_only must say the same
// or the assertion in batch_insert stops the build. The write entries may stay fallbacks because
// the refusal branches are chosen before they are looked at.
template <>
struct Service<WorkersAnalyticsEngineConnection> {
  static constexpr auto kind = DatabaseErrorKind::WorkersAnalyticsEngine;
  static constexpr const char* test_statement = "SELECT now() as _;";
  static WaePtr open(Runtime& runtime, const ConnectionConfig& config, bool) {
    const auto& record = config.get<ConnectionKind::WorkersAnalyticsEngine>();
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
  static DatabaseError read_only_error() {
    return {kind, services::wae_message("Workers Analytics Engine is read-only.").what()};
  }
  static constexpr auto version = kFallback;
  static constexpr auto document = kFallback;
  static constexpr auto select = kFallback;
  static constexpr auto execute = kFallback;
  static constexpr auto transaction = kFallback;
  static constexpr auto batch_runs = kFallback;
  static constexpr auto batch_client = kFallback;
  static constexpr auto batch_statement = kFallback;
};

// Read-only on the same terms as Workers Analytics Engine: read_only_error here and Adapter's
// read_only have to change together.
template <>
struct Service<R2SqlConnection> {
  static constexpr auto kind = DatabaseErrorKind::R2Sql;
  static constexpr const char* test_statement = "SHOW NAMESPACES;";
  static R2SqlPtr open(Runtime& runtime, const ConnectionConfig& config, bool) {
    const auto& record = config.get<ConnectionKind::R2Sql>();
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
  static DatabaseError read_only_error() { return {kind, "R2 SQL is read-only."}; }
  static constexpr auto version = kFallback;
  static constexpr auto document = kFallback;
  static constexpr auto select = kFallback;
  static constexpr auto execute = kFallback;
  static constexpr auto transaction = kFallback;
  static constexpr auto batch_runs = kFallback;
  static constexpr auto batch_client = kFallback;
  static constexpr auto batch_statement = kFallback;
};

// The traits of a payload, checked for the whole vocabulary; Adapter<C>'s read_only agrees with them.
template <class C>
using S = Traits<Service<C>>;

// Compares the two places that declare a service read-only. R2 SQL has read_only set and an error
// supplied, so true equals true; D1 has neither, so false equals false; setting one without the
// other gives false and fails the caller's assertion.
template <class C>
constexpr bool agrees_on_writes() {
  static_assert(!is_texts<decltype(S<C>::transaction)>, "a service runs no transaction texts");
  return refuses_writes<C> == !falls_back<decltype(S<C>::read_only_error)>;
}

// One statement of a batch insert on the run's own copy of the client, which lives in the run's frame until
// it ends or is abandoned.
template <class C, class Copy>
asio::awaitable<void> run_copy(Copy copy, std::string statement) {
  auto running = batch_statement_with<S<C>>(copy, std::move(statement));
  co_await std::move(running);
}

}  // namespace

// The one shape of every service's operations, over its traits; `c` keeps the connection alive.

template <class C>
asio::awaitable<DatabaseConnection> ServiceAdapter<C>::connect(Runtime& runtime, ConnectionConfig config) {
  // Passing false leaves rqlite's bounded_replies off. Since open runs inside the coroutine, a bad
  // configuration is reported when the result is awaited, not when connect is called.
  co_return DatabaseConnection(S<C>::open(runtime, config, false));
}

template <class C>
asio::awaitable<std::optional<std::string>> ServiceAdapter<C>::test(Runtime& runtime,
                                                                    ConnectionConfig config) {
  // Opens a connection just for the test, with testing set; rqlite's open is the one that reads
  // the flag. The caller gets the optional text and not the connection.
  auto testing = test_with<S<C>, ServiceAdapter<C>>(S<C>::open(runtime, config, true));
  co_return co_await std::move(testing);
}

template <class C>
asio::awaitable<QueryResult> ServiceAdapter<C>::query(Ptr c, std::string sql) {
  auto running = wrapped(S<C>::kind, S<C>::query(S<C>::client(*c), std::move(sql)));
  co_return co_await std::move(running);
}

template <class C>
asio::awaitable<RowList> ServiceAdapter<C>::select(Ptr c, std::string sql) {
  // Turso, Workers Analytics Engine and R2 SQL take this branch; rqlite and D1 have a select of
  // their own.
  if constexpr (falls_back<decltype(S<C>::select)>) {
    auto running = query(c, std::move(sql));
    QueryResult result = co_await std::move(running);
    // result.rows is a member, which co_return would copy without the explicit move.
    co_return std::move(result.rows);
  } else {
    auto running = wrapped(S<C>::kind, S<C>::select(S<C>::client(*c), std::move(sql)));
    co_return co_await std::move(running);
  }
}

template <class C>
asio::awaitable<void> ServiceAdapter<C>::execute(Ptr c, std::string sql) {
  if constexpr (refuses_writes<C>) {
    co_await fail_with<void>(S<C>::read_only_error());
  } else {
    auto running = wrapped(S<C>::kind, execute_with<S<C>>(S<C>::client(*c), std::move(sql)));
    co_await std::move(running);
  }
}

template <class C>
asio::awaitable<void> ServiceAdapter<C>::transaction(Ptr c, std::vector<std::string> sqls) {
  // Three routes: read-only services refuse, D1 loops over execute, and Turso and rqlite pass the
  // whole list to their client.
  if constexpr (refuses_writes<C>) {
    co_await fail_with<void>(S<C>::read_only_error());
  } else if constexpr (falls_back<decltype(S<C>::transaction)>) {
    // Awaiting each statement before starting the next keeps their order and lets the first error
    // end the loop. Of three statements with a failing second, the first has run, the third is not
    // sent, and this loop undoes nothing. An empty list succeeds with no request.
    for (auto& sql : sqls) {
      auto running = execute(c, std::move(sql));
      co_await std::move(running);
    }
  } else {
    auto running = wrapped(S<C>::kind, S<C>::transaction(S<C>::client(*c), std::move(sqls)));
    co_await std::move(running);
  }
}

// The sql_query (`query`) or sql_select reply, its rows encoded as the body is read.
template <class C>
asio::awaitable<ByteBuffer> ServiceAdapter<C>::query_reply(Ptr c, std::string sql,
                                                           std::shared_ptr<FirstRows> first) {
  // The sink lives in this frame because into writes to it by reference until the await below
  // ends; it may be moved into the document after that and not before. The constructor and into
  // both get true for a query, and both get false in select_reply.
  EncodingRowSink rows(true, std::move(first));
  auto running = wrapped(S<C>::kind, S<C>::into(S<C>::client(*c), std::move(sql), rows, true));
  const auto result = co_await std::move(running);
  co_return document_of<S<C>>(std::move(rows), result);
}

template <class C>
asio::awaitable<ByteBuffer> ServiceAdapter<C>::select_reply(Ptr c, std::string sql) {
  EncodingRowSink rows(false);
  auto running = wrapped(S<C>::kind, S<C>::into(S<C>::client(*c), std::move(sql), rows, false));
  const auto result = co_await std::move(running);
  co_return document_of<S<C>>(std::move(rows), result);
}

template <class C>
asio::awaitable<void> ServiceAdapter<C>::batch_insert(Ptr c, SharedChunks chunks) {
  static_assert(agrees_on_writes<C>(), "Adapter<C>::read_only and the traits' read_only_error disagree");
  if constexpr (refuses_writes<C>) {
    co_await fail_with<void>(S<C>::read_only_error());
  } else {
    // The lambda owns one copy of the client and passes a fresh one into run_copy on each start,
    // so runs share no client object. With four statements in flight there are four copies in
    // frames besides the lambda's own.
    ChunkStarter start = [copy = batch_client_of<S<C>>(*c)](std::string statement) {
      return run_copy<C>(copy, std::move(statement));
    };
    // chunks stays in this frame, so the list behind it outlives the run. wrapped surrounds the
    // run as a whole, giving a failure in it the service's error kind.
    auto running = wrapped(
        S<C>::kind,
        run_chunks_concurrently(*chunks, batch_runs_of<S<C>>(kConcurrentChunkRuns), std::move(start)));
    co_await std::move(running);
  }
}

// The member definitions are in this source file, so other files can link against these five
// payloads and no others. A new service needs a line here as well as its Service and Adapter
// specializations.
template struct ServiceAdapter<TursoConnection>;
template struct ServiceAdapter<RqliteConnection>;
template struct ServiceAdapter<D1Connection>;
template struct ServiceAdapter<WorkersAnalyticsEngineConnection>;
template struct ServiceAdapter<R2SqlConnection>;

std::string wae_api_origin() {
  return cloudflare::api_origin();
}
std::string r2sql_api_origin() {
  // nullopt leaves the first argument empty so that the second can name R2 SQL's own origin.
  return cloudflare::api_origin(std::nullopt, services::kR2SqlApiOrigin);
}

}  // namespace qx::db
