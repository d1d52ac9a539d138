#include "database/sqlite_connection.h"

#include "database/error.h"

namespace qx::db {
namespace {

// Errors other than the adapter's own mean the blocking job itself broke.
template <class F>
auto guarded(F& fn) {
  try {
    return fn();
  } catch (const DatabaseError&) {
    throw;
  } catch (...) {
    throw DatabaseError::wrap_current(DatabaseErrorKind::BlockingTask);
  }
}

// Takes the connection's lock, then runs fn(db, start_ns) on the blocking pool. The job owns the lock and
// a reference to the connection: it runs to its end even when the awaiting task is abandoned.
template <class F>
auto locked(std::shared_ptr<SqliteConnection> c, F fn) -> asio::awaitable<std::invoke_result_t<F, sqlite3*, std::int64_t>> {
  auto lock = std::make_shared<AsyncLock>(co_await c->mutex.lock());
  std::int64_t start = monotonic_ns();
  Runtime& runtime = c->runtime;
  // Built outside the co_await: GCC 12 destroys class temporaries of a co_await operand twice.
  auto task = runtime.run_blocking([c = std::move(c), lock, fn = std::move(fn), start]() mutable {
    // Unlock and drop the reference before the result travels back, so the caller never observes them held.
    struct Release {
      std::shared_ptr<SqliteConnection>& c;
      std::shared_ptr<AsyncLock>& lock;
      ~Release() {
        lock.reset();
        c.reset();
      }
    };
    sqlite3* db = c->db.get();
    Release release{c, lock};
    auto job = [&] { return fn(db, start); };
    return guarded(job);
  });
  co_return co_await std::move(task);
}

}  // namespace

SqliteConnection::SqliteConnection(Runtime& rt, sqlite::Handle handle) : runtime(rt), db(std::move(handle)) {}

SqliteConnection::~SqliteConnection() {
  // Only io threads hand the close off; elsewhere (the main thread at shutdown, the pool) it runs here, so a
  // connection released after the runtime has stopped still closes.
  if (runtime.in_io_thread()) {
    asio::post(runtime.blocking_executor(), [db = std::make_shared<sqlite::Handle>(std::move(db))] {});
  }
}

asio::awaitable<std::shared_ptr<SqliteConnection>> sqlite_open(Runtime& runtime, std::string path, bool readonly,
                                                               std::optional<std::string> initial) {
  auto task = runtime.run_blocking([path = std::move(path), readonly, initial = std::move(initial)] {
    auto job = [&] { return sqlite::open(path, readonly, initial); };
    return guarded(job);
  });
  sqlite::Handle handle = co_await std::move(task);
  co_return std::make_shared<SqliteConnection>(runtime, std::move(handle));
}

asio::awaitable<QueryResult> sqlite_query(std::shared_ptr<SqliteConnection> c, std::string sql) {
  return locked(std::move(c), [sql = std::move(sql)](sqlite3* db, std::int64_t start) {
    return sqlite::query(db, sql, start);
  });
}

asio::awaitable<RowList> sqlite_select(std::shared_ptr<SqliteConnection> c, std::string sql) {
  return locked(std::move(c), [sql = std::move(sql)](sqlite3* db, std::int64_t) { return sqlite::select(db, sql); });
}

asio::awaitable<void> sqlite_execute(std::shared_ptr<SqliteConnection> c, std::string sql) {
  return locked(std::move(c), [sql = std::move(sql)](sqlite3* db, std::int64_t) { sqlite::execute(db, sql); });
}

asio::awaitable<void> sqlite_transaction(std::shared_ptr<SqliteConnection> c, std::vector<std::string> sqls) {
  return locked(std::move(c),
                [sqls = std::move(sqls)](sqlite3* db, std::int64_t) { sqlite::transaction(db, sqls); });
}

asio::awaitable<Bytes> sqlite_query_reply(std::shared_ptr<SqliteConnection> c, std::string sql) {
  return locked(std::move(c), [sql = std::move(sql)](sqlite3* db, std::int64_t start) {
    return sqlite::query_reply(db, sql, start);
  });
}

asio::awaitable<Bytes> sqlite_select_reply(std::shared_ptr<SqliteConnection> c, std::string sql) {
  return locked(std::move(c),
                [sql = std::move(sql)](sqlite3* db, std::int64_t) { return sqlite::select_reply(db, sql); });
}

}  // namespace qx::db
