// ClickHouse, Databend, Trino and Presto: up to kConcurrentChunkRuns statements in flight, each on a copy of
// the client of its own, so no run holds the connection's lock while its request is on the wire. The lock
// is taken once, to copy the client. The copies share the one HTTP client, and what a run's replies change
// in the session stays with its copy.

#include <type_traits>

#include "db/batch_insert/arms.h"
#include "db/engines/http_engines.h"

namespace qx::db {
namespace {

// The client as it is between two statements of the window's own, copied under the connection's lock.
template <class P, class Copy>
asio::awaitable<std::invoke_result_t<Copy, P&>> copy_locked(P c, Copy copy) {
  auto locking = c->mutex.lock();
  auto lock = co_await std::move(locking);
  co_return copy(c);
}

// `run` takes its own copy of `base` (the Trino and Databend records copy their session; a ClickHouse client
// is cloned inside) and the statement.
template <class Base, class Run>
asio::awaitable<void> run_copies(Base base, SharedChunks chunks, DatabaseErrorKind kind, Run run) {
  try {
    auto running = run_chunks_concurrently(
        *chunks, kConcurrentChunkRuns,
        [base = std::move(base), run](std::string statement) -> asio::awaitable<void> {
          return run(base, std::move(statement));
        });
    co_await std::move(running);
  } catch (const DatabaseError&) {
    throw;
  } catch (const testdata::BatchInsertError&) {
    throw;
  } catch (const std::exception&) {
    throw DatabaseError::wrap_current(kind);
  }
}

template <class P>
asio::awaitable<void> trino_family_batch_insert(P c, SharedChunks chunks, DatabaseErrorKind kind) {
  auto copying = copy_locked(std::move(c), [](P& c) { return engines::clone_trino_client(c->client); });
  engines::TrinoClient base = co_await std::move(copying);
  auto running = run_copies(std::move(base), std::move(chunks), kind,
                            [](engines::TrinoClient copy, std::string statement) -> asio::awaitable<void> {
                              auto querying = engines::trino_query(copy, std::move(statement));
                              co_await std::move(querying);
                            });
  co_await std::move(running);
}

}  // namespace

// The server refuses a second statement in a session while one runs, so the copies run outside the
// window's session, each statement on its own, naming the connection's database.
asio::awaitable<void> clickhouse_batch_insert(ClickHousePtr c, SharedChunks chunks) {
  auto copying = copy_locked(std::move(c),
                             [](ClickHousePtr& c) { return engines::clone_clickhouse_client(*c->client); });
  engines::ClickHouseClientPtr base = co_await std::move(copying);
  base->session_id.clear();
  auto running =
      run_copies(std::move(base), std::move(chunks), DatabaseErrorKind::ClickHouse,
                 [](engines::ClickHouseClientPtr base, std::string statement) -> asio::awaitable<void> {
                   auto querying = engines::clickhouse_query(engines::clone_clickhouse_client(*base),
                                                             std::move(statement));
                   co_await std::move(querying);
                 });
  co_await std::move(running);
}

asio::awaitable<void> databend_batch_insert(DatabendPtr c, SharedChunks chunks) {
  auto copying = copy_locked(std::move(c), [](DatabendPtr& c) { return c->client; });
  engines::DatabendClient base = co_await std::move(copying);
  auto running = run_copies(std::move(base), std::move(chunks), DatabaseErrorKind::Databend,
                            [](engines::DatabendClient copy, std::string statement) -> asio::awaitable<void> {
                              auto querying = engines::databend_query(copy, std::move(statement));
                              co_await std::move(querying);
                            });
  co_await std::move(running);
}

asio::awaitable<void> trino_batch_insert(TrinoPtr c, SharedChunks chunks) {
  return trino_family_batch_insert(std::move(c), std::move(chunks), DatabaseErrorKind::Trino);
}

asio::awaitable<void> presto_batch_insert(PrestoPtr c, SharedChunks chunks) {
  return trino_family_batch_insert(std::move(c), std::move(chunks), DatabaseErrorKind::Presto);
}

}  // namespace qx::db
