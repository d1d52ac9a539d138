/*
 * Bridges coroutines to SQLite's blocking calls. The adapter methods here pack their arguments
 * into a lambda around one sqlite:: function and give it to locked, which runs it on the blocking
 * pool under the connection's mutex and returns the awaitable. sqlite_open uses the same pool and
 * error filter without the mutex, since no connection exists yet.
 */
#include "db/sqlite/connection.h"

#include "db/blocking_job.h"
#include "db/result_names.h"
#include "result/error.h"

namespace qx::db {
namespace {

// Errors other than the adapter's own mean the blocking job itself broke.
constexpr auto guarded = [](auto&& fn) {
  try {
    return fn();
  } catch (const DatabaseError&) {
    throw;
  } catch (...) {
    // The bare rethrow above keeps a DatabaseError's own kind. Something like std::bad_alloc gets
    // the BlockingTask kind here, inside the handler, where the current exception can still be
    // read.
    throw DatabaseError::wrap_current(DatabaseErrorKind::BlockingTask);
  }
};

// Runs fn(db, start_ns) on the blocking pool under the connection's lock.
template <class F>
auto locked(std::shared_ptr<SqliteConnection> c, F fn) {
  return run_locked(
      std::move(c), [](SqliteConnection& s) { return s.db.get(); }, guarded, std::move(fn));
}

}  // namespace

// Keeps a reference to the runtime, which must therefore outlive the connection; the destructor
// needs it to close the handle.
SqliteConnection::SqliteConnection(Runtime& rt, sqlite::Handle handle) : runtime(rt), db(std::move(handle)) {}

SqliteConnection::~SqliteConnection() {
  // The destructor body runs before the members are destroyed, so db is still there to be handed
  // over.
  close_off_io_threads(runtime, db);
}

asio::awaitable<std::shared_ptr<SqliteConnection>> sqlite_open(Runtime& runtime, std::string path,
                                                               bool readonly,
                                                               std::optional<std::string> initial,
                                                               sqlite::Create create) {
  // The closure owns path and initial, since it runs on another thread. A failed open throws out
  // of the await, so no connection object is made.
  auto task = runtime.run_blocking([path = std::move(path), readonly, initial = std::move(initial), create] {
    auto job = [&] { return sqlite::open(path, readonly, initial, create); };
    return guarded(job);
  });
  sqlite::Handle handle = co_await std::move(task);
  co_return std::make_shared<SqliteConnection>(runtime, std::move(handle));
}

asio::awaitable<QueryResult> SqliteAdapter::query(std::shared_ptr<SqliteConnection> c, std::string sql) {
  return locked(std::move(c), [sql = std::move(sql)](sqlite3* db, std::int64_t start) {
    return sqlite::query(db, sql, start);
  });
}

asio::awaitable<RowList> SqliteAdapter::select(std::shared_ptr<SqliteConnection> c, std::string sql) {
  return locked(std::move(c),
                [sql = std::move(sql)](sqlite3* db, std::int64_t) { return sqlite::select(db, sql); });
}

asio::awaitable<void> SqliteAdapter::execute(std::shared_ptr<SqliteConnection> c, std::string sql) {
  return locked(std::move(c),
                [sql = std::move(sql)](sqlite3* db, std::int64_t) { sqlite::execute(db, sql); });
}

// The whole list is one job, so the lock is held from the first statement to the last and no other
// locked job on this connection comes between.
asio::awaitable<void> SqliteAdapter::transaction(std::shared_ptr<SqliteConnection> c,
                                                 std::vector<std::string> sqls) {
  return locked(std::move(c),
                [sqls = std::move(sqls)](sqlite3* db, std::int64_t) { sqlite::transaction(db, sqls); });
}

asio::awaitable<std::optional<CountMismatch>> SqliteAdapter::counted_transaction(
    std::shared_ptr<SqliteConnection> c, std::vector<std::string> sqls, ExpectedCounts expected) {
  return locked(std::move(c),
                [sqls = std::move(sqls), expected = std::move(expected)](sqlite3* db, std::int64_t) {
                  return sqlite::counted_transaction(db, sqls, expected);
                });
}

// first may be null, its default, and is passed on as it is.
asio::awaitable<ByteBuffer> SqliteAdapter::query_reply(std::shared_ptr<SqliteConnection> c, std::string sql,
                                                       std::shared_ptr<FirstRows> first) {
  return locked(std::move(c),
                [sql = std::move(sql), first = std::move(first)](sqlite3* db, std::int64_t start) {
                  return sqlite::query_reply(db, sql, start, first);
                });
}

asio::awaitable<ByteBuffer> SqliteAdapter::select_reply(std::shared_ptr<SqliteConnection> c,
                                                        std::string sql) {
  return locked(std::move(c),
                [sql = std::move(sql)](sqlite3* db, std::int64_t) { return sqlite::select_reply(db, sql); });
}

}  // namespace qx::db
