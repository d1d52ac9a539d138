// Remote Turso, rqlite and Cloudflare D1: every statement is one stateless request, so up to
// kConcurrentChunkRuns (D1: kD1ConcurrentChunkRuns) run at once, each on its own copy of the client; the
// copies share the HTTP client and its connections. The first failure ends the batch.

#include "db/services/http_services.h"

#include "db/batch_insert/arms.h"

namespace qx::db {
namespace {

// One statement's run: the copy and the text live in the run's frame until it ends or is abandoned.
asio::awaitable<void> turso_run(services::TursoRemoteClient copy, std::string statement) {
  auto running = services::turso_remote_execute(copy, std::move(statement));
  co_await std::move(running);
}
asio::awaitable<void> rqlite_run(services::RqliteClient copy, std::string statement) {
  auto running = services::rqlite_execute(copy, std::move(statement));
  co_await std::move(running);
}
asio::awaitable<void> d1_run(services::D1Client copy, std::string statement) {
  auto running = services::d1_execute(copy, std::move(statement));
  co_await std::move(running);
}

template <class Client, class Run>
asio::awaitable<void> concurrent_arm(const Client& client, SharedChunks chunks, std::size_t limit,
                                     DatabaseErrorKind kind, Run run) {
  ChunkStarter start = [client, run](std::string statement) { return run(client, std::move(statement)); };
  try {
    auto running = run_chunks_concurrently(*chunks, limit, std::move(start));
    co_await std::move(running);
  } catch (const testdata::BatchInsertError&) {
    throw;
  } catch (const std::exception&) {
    throw DatabaseError::wrap_current(kind);
  }
}

}  // namespace

asio::awaitable<void> turso_batch_insert(TursoPtr c, SharedChunks chunks) {
  auto arm = concurrent_arm(*c->remote, std::move(chunks), kConcurrentChunkRuns, DatabaseErrorKind::Turso,
                            &turso_run);
  co_await std::move(arm);
}

asio::awaitable<void> rqlite_batch_insert(RqlitePtr c, SharedChunks chunks) {
  auto arm = concurrent_arm(c->client, std::move(chunks), kConcurrentChunkRuns, DatabaseErrorKind::Rqlite,
                            &rqlite_run);
  co_await std::move(arm);
}

asio::awaitable<void> d1_batch_insert(D1Ptr c, SharedChunks chunks) {
  auto arm =
      concurrent_arm(c->client, std::move(chunks), kD1ConcurrentChunkRuns, DatabaseErrorKind::D1, &d1_run);
  co_await std::move(arm);
}

}  // namespace qx::db
