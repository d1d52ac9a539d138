// MySQL, MariaDB and Manticore Search: a second protocol connection opened with the stored one's options
// (its init commands run again), through the same SSH tunnel when there is one. The stored connection is
// locked only to copy them.
//
// MySQL and MariaDB read `\` inside a string as an escape unless NO_BACKSLASH_ESCAPES is set, which would
// change a text like C:\ that the generator quoted the standard way: the second connection adds that mode to
// its session. Manticore Search has no such mode, so its Custom texts get `\` doubled instead; it has no
// savepoints either, so its statements run one by one.

#include "db/batch_insert/arms.h"
#include "db/blocking_job.h"
#include "db/mysql/connection.h"
#include "db/result_names.h"
#include "result/error.h"

namespace qx::db {
namespace {

constexpr CommitGroupTexts kMySqlGroup{"START TRANSACTION",
                                       "SAVEPOINT qx_batch_insert",
                                       "RELEASE SAVEPOINT qx_batch_insert",
                                       "ROLLBACK TO SAVEPOINT qx_batch_insert",
                                       "COMMIT",
                                       "ROLLBACK"};

constexpr std::string_view kNoBackslashEscapes =
    "SET SESSION sql_mode = CONCAT_WS(',', NULLIF(@@SESSION.sql_mode, ''), 'NO_BACKSLASH_ESCAPES')";

// The client's errors become the arm's DatabaseError kind.
template <class F>
auto as_mysql_error(F&& fn) {
  try {
    return fn();
  } catch (const mysql::ClientError& e) {
    throw DatabaseError(DatabaseErrorKind::MySql, e.what(), std::current_exception());
  }
}

void run(MYSQL* m, std::string_view sql) {
  as_mysql_error([&] { mysql::run_query(m, sql, mysql::ResultSink{[](auto) {}, [](auto, auto) {}}); });
}

template <class F>
auto on_connection(std::shared_ptr<MySqlConnection> c, F fn) {
  return run_locked(
      std::move(c), [](MySqlConnection& m) { return m.conn.connection.get(); }, batch_job_guard,
      [fn = std::move(fn)](MYSQL* m, std::int64_t) { fn(m); });
}

asio::awaitable<std::shared_ptr<MySqlConnection>> open_second(std::shared_ptr<MySqlConnection> c) {
  MySqlConn copy;
  std::shared_ptr<proxy::SshTunnelStop> tunnel;
  {
    auto locking = c->mutex.lock();
    auto lock = co_await std::move(locking);
    copy.options = c->conn.options;
    copy.trim_semicolon = c->conn.trim_semicolon;
    tunnel = c->tunnel;
  }
  Runtime& runtime = c->runtime;
  auto job = [options = copy.options] {
    return batch_job_guard([&] { return as_mysql_error([&] { return mysql::open_connection(*options); }); });
  };
  // As in mysql_open: a server that never answers holds no pool thread.
  auto opening = runtime.run_on_own_thread(std::move(job));
  copy.connection = co_await std::move(opening);
  co_return std::make_shared<MySqlConnection>(runtime, std::move(copy), std::move(tunnel));
}

}  // namespace

asio::awaitable<void> MySqlAdapter::batch_insert(std::shared_ptr<MySqlConnection> c, SharedChunks chunks) {
  auto opening = open_second(std::move(c));
  std::shared_ptr<MySqlConnection> second = co_await std::move(opening);
  if (second->conn.trim_semicolon) {
    chunks->set_quotes(testdata::QuoteStyle::BackslashEscapes);
    while (!chunks->exhausted()) {
      auto step = on_connection(second, [chunks](MYSQL* m) {
        if (auto statement = chunks->next_chunk()) run(m, mysql::trim_semicolons(*statement));
      });
      co_await std::move(step);
    }
    co_return;
  }
  auto mode = on_connection(second, [](MYSQL* m) { run(m, kNoBackslashEscapes); });
  co_await std::move(mode);
  while (!chunks->exhausted()) {
    auto group = on_connection(second, [chunks](MYSQL* m) {
      run_commit_group([m](std::string_view sql) { run(m, sql); }, *chunks, kMySqlGroup);
    });
    co_await std::move(group);
  }
}

}  // namespace qx::db
