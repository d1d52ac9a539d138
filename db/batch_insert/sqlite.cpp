// SQLite: the statements run on the stored connection, in commit groups that each hold the connection's
// lock (and SQLite's write lock) for about a second, so other commands of the window run between groups.
// Inside a transaction the user opened, statements just run, one per lock.

#include "db/batch_insert/arms.h"
#include "db/blocking_job.h"
#include "db/result_names.h"
#include "db/sqlite/connection.h"
#include "result/error.h"

namespace qx::db {
namespace {

constexpr CommitGroupTexts kSqliteGroup{"BEGIN IMMEDIATE",
                                        "SAVEPOINT qx_batch_insert",
                                        "RELEASE qx_batch_insert",
                                        "ROLLBACK TO qx_batch_insert",
                                        "COMMIT",
                                        "ROLLBACK"};

}  // namespace

asio::awaitable<void> SqliteAdapter::batch_insert(std::shared_ptr<SqliteConnection> c, SharedChunks chunks) {
  while (!chunks->exhausted()) {
    auto group = run_locked(
        c, [](SqliteConnection& s) { return s.db.get(); }, batch_job_guard,
        [chunks](sqlite3* db, std::int64_t) {
          auto exec = [db](std::string_view sql) { sqlite::execute(db, sql); };
          if (!sqlite3_get_autocommit(db)) {
            if (auto statement = chunks->next_chunk()) exec(*statement);
            return;
          }
          run_commit_group(exec, *chunks, kSqliteGroup);
        });
    co_await std::move(group);
  }
}

}  // namespace qx::db
