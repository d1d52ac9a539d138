#pragma once
// The batch-insert arms of the engines built here, one file each. database_batch_insert (batch_insert.cpp)
// picks one by the connection's variant.

#include <asio.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/batch_insert/batch_insert.h"
#include "db/postgres/postgres.h"
#include "db/result_names.h"
#include "drivers/bridge.h"
#include "result/error.h"
#include "support/runtime.h"
#include "testdata/random.h"

namespace qx::db {

struct SqliteConnection;
struct MySqlConnection;
struct MsSqlConnection;
struct KestruneConnection;
struct DuckDbConnection;
struct TursoConnection;
struct RqliteConnection;
struct D1Connection;
struct ClickHouseConnection;
struct DatabendConnection;
struct TrinoConnection;
struct PrestoConnection;
struct DatabricksConnection;

using SharedChunks = std::shared_ptr<InsertStatementChunks>;

// SQLite on the stored connection, committing in groups of about a second.
asio::awaitable<void> sqlite_batch_insert(std::shared_ptr<SqliteConnection> c, SharedChunks chunks);
// PostgreSQL, CockroachDB and QuestDB on a second connection opened with the stored one's settings.
asio::awaitable<void> postgres_batch_insert(PostgresPtr c, SharedChunks chunks);
// MySQL and MariaDB (commit groups) and Manticore Search (statement by statement) on a second connection.
asio::awaitable<void> mysql_batch_insert(std::shared_ptr<MySqlConnection> c, SharedChunks chunks);
// SQL Server on a client of its own opened with the stored one's settings, closed when the arm ends.
asio::awaitable<void> mssql_batch_insert(std::shared_ptr<MsSqlConnection> c, SharedChunks chunks);
// Kestrune on the stored connection, statement by statement.
asio::awaitable<void> kestrune_batch_insert(std::shared_ptr<KestruneConnection> c, SharedChunks chunks);
// Remote Turso, rqlite (up to 100 statements in flight) and D1 (up to 20), each on a copy of the client.
asio::awaitable<void> turso_batch_insert(std::shared_ptr<TursoConnection> c, SharedChunks chunks);
asio::awaitable<void> rqlite_batch_insert(std::shared_ptr<RqliteConnection> c, SharedChunks chunks);
asio::awaitable<void> d1_batch_insert(std::shared_ptr<D1Connection> c, SharedChunks chunks);

// SQLCipher and local libSQL and Turso files on the stored driver connection, in commit groups.
asio::awaitable<void> driver_family_batch_insert(Runtime& runtime, drivers::SharedDriverConnection c,
                                                 SharedChunks chunks);
// DuckDB on a second connection (qx_clone), closed when the arm ends.
asio::awaitable<void> duckdb_batch_insert(std::shared_ptr<DuckDbConnection> c, SharedChunks chunks);

// ClickHouse, Databend, Trino and Presto: concurrent runs, each on a copy of the client taken once under the
// connection's lock (batch_insert_http.cpp).
asio::awaitable<void> clickhouse_batch_insert(std::shared_ptr<ClickHouseConnection> c, SharedChunks chunks);
asio::awaitable<void> databend_batch_insert(std::shared_ptr<DatabendConnection> c, SharedChunks chunks);
asio::awaitable<void> trino_batch_insert(std::shared_ptr<TrinoConnection> c, SharedChunks chunks);
asio::awaitable<void> presto_batch_insert(std::shared_ptr<PrestoConnection> c, SharedChunks chunks);
// Databricks on the stored session, statement by statement.
asio::awaitable<void> databricks_batch_insert(std::shared_ptr<DatabricksConnection> c, SharedChunks chunks);

// The guard of an arm's blocking job: the adapter's errors and the generator's pass unchanged; anything else
// means the job itself broke.
constexpr auto batch_job_guard = [](auto&& fn) {
  try {
    return fn();
  } catch (const DatabaseError&) {
    throw;
  } catch (const testdata::BatchInsertError&) {
    throw;
  } catch (...) {
    throw DatabaseError::wrap_current(DatabaseErrorKind::BlockingTask);
  }
};

// ---- Commit groups, shared by the arms whose statements run on a blocking thread ----
//
// One commit per statement made a million rows take minutes. A group runs statements inside one
// transaction, each under a savepoint, for about kCommitGroupSpan, then commits. A failed statement is
// rolled back to its savepoint and the group's earlier statements are committed before the failure is
// reported, so the outcome is the same as with a commit per statement.

inline constexpr std::chrono::milliseconds kCommitGroupSpan{1000};

struct CommitGroupTexts {
  std::string_view begin, savepoint, release, rollback_to, commit, rollback;
};

// exec(text) runs one text and throws on failure.
template <class Exec>
void run_commit_group(Exec&& exec, InsertStatementChunks& chunks, const CommitGroupTexts& t) {
  exec(t.begin);
  // Keeps what the group did before `failed` (the savepoint already rolled back when there is one), then
  // reports `failed`, whatever the commit does.
  auto keep_and_rethrow = [&](std::exception_ptr failed, bool to_savepoint) {
    try {
      if (to_savepoint) exec(t.rollback_to);
      exec(t.commit);
    } catch (...) {
      try {
        exec(t.rollback);
      } catch (...) {
      }
    }
    std::rethrow_exception(failed);
  };
  const auto until = std::chrono::steady_clock::now() + kCommitGroupSpan;
  for (;;) {
    std::optional<std::string> statement;
    try {
      statement = chunks.next_chunk();
    } catch (...) {
      keep_and_rethrow(std::current_exception(), false);
    }
    if (!statement) break;
    try {
      exec(t.savepoint);
    } catch (...) {
      keep_and_rethrow(std::current_exception(), false);
    }
    try {
      exec(*statement);
    } catch (...) {
      keep_and_rethrow(std::current_exception(), true);
    }
    try {
      exec(t.release);
    } catch (...) {
      keep_and_rethrow(std::current_exception(), true);
    }
    if (std::chrono::steady_clock::now() >= until) break;
  }
  try {
    exec(t.commit);
  } catch (...) {
    try {
      exec(t.rollback);
    } catch (...) {
    }
    throw;
  }
}

}  // namespace qx::db
