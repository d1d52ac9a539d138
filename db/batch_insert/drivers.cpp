// The driver libraries' batch inserts. SQLCipher and local libSQL and Turso files run the statements on the
// stored connection in commit groups under savepoints (a commit per statement made an encrypted insert of
// a million rows take minutes), each group holding the driver connection's lock for about a second; the
// savepoints also work inside a transaction the user opened. DuckDB runs them on a second connection of
// its own (qx_clone), statement by statement on one blocking-pool thread, and closes it at the end.

#include "db/batch_insert/arms.h"
#include "db/drivers/connection.h"

namespace qx::db {
namespace {

constexpr CommitGroupTexts kDriverGroup{
    "SAVEPOINT qx_batch_group", "SAVEPOINT qx_batch_insert",
    "RELEASE qx_batch_insert",  "ROLLBACK TO qx_batch_insert",
    "RELEASE qx_batch_group",   "ROLLBACK TO qx_batch_group; RELEASE qx_batch_group"};

// Runs fn() on the blocking pool: the driver's errors become Driver, the generator's pass unchanged.
template <class F>
asio::awaitable<void> run_batch_job(Runtime& runtime, F fn) {
  auto job = [fn = std::move(fn)]() mutable {
    batch_job_guard([&] {
      try {
        fn();
      } catch (const drivers::DriverError& e) {
        throw DatabaseError(DatabaseErrorKind::Driver, e.what());
      }
    });
  };
  auto task = runtime.run_blocking(std::move(job));
  co_await std::move(task);
}

}  // namespace

asio::awaitable<void> driver_family_batch_insert(Runtime& runtime, drivers::SharedDriverConnection c,
                                                 SharedChunks chunks) {
  while (!chunks->exhausted()) {
    auto group = [c, chunks] {
      c->locked([&](const drivers::DriverLibrary& library, void* handle) {
        auto exec = [&](std::string_view sql) { drivers::execute_on(library, handle, sql); };
        run_commit_group(exec, *chunks, kDriverGroup);
      });
    };
    auto running = run_batch_job(runtime, std::move(group));
    co_await std::move(running);
  }
}

asio::awaitable<void> DuckDbAdapter::batch_insert(std::shared_ptr<DuckDbConnection> c, SharedChunks chunks) {
  Runtime& runtime = c->runtime;
  auto clone = [d = c->driver] {
    return std::shared_ptr<drivers::DuckDbDriverConnection>(drivers::duckdb_clone(*d));
  };
  auto cloning = run_driver_job(runtime, std::move(clone));
  auto second = co_await std::move(cloning);
  // The job owns the second connection and closes it when it ends, on success and on failure.
  auto insert = [second = std::move(second), chunks]() mutable {
    auto connection = std::move(second);
    while (auto statement = chunks->next_chunk()) drivers::duckdb_execute(*connection, *statement);
  };
  auto running = run_batch_job(runtime, std::move(insert));
  co_await std::move(running);
}

}  // namespace qx::db
