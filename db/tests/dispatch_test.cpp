/*
 * Runs the core's database operations on real SQLite files and checks that their results, encoded
 * replies and error texts agree. The fixture's runtime drives each awaitable to its end, and its
 * temporary folder holds the files, so a test can close and reopen a file by path within one run.
 * One test looks at the layer beneath, where a client's exception is turned into a DatabaseError
 * or let through. Others cover the thread that statements run on and the refusal of SQL on
 * key-value connections.
 */
#include "db/dispatch.h"

#include <gtest/gtest.h>

#include "db/adapter.h"
#include "db/result_names.h"
#include "db/sqlite/connection.h"
#include "db/testing/error_text.h"
#include "result/error.h"
#include "testing/temp_folder.h"

namespace qx::db {
namespace {

class Dispatch : public ::testing::Test {
 protected:
  template <class T>
  std::string error_of(asio::awaitable<T> task) {
    // A task that ends well gives "(no error)", so a missing failure shows up as a text that
    // differs.
    return testing::error_text(rt, std::move(task));
  }
  DatabaseConnection open_file(const std::string& path, bool readonly = false) {
    return DatabaseConnection(rt.block_on(sqlite_open(rt, path, readonly, std::nullopt)));
  }

  Runtime rt{2, 2};
  test_support::TempFolder dir;
};

// A client's failure becomes a DatabaseError of the adapter's kind, with the client's text; this program's
// own errors pass as they were made, so that a read-only refusal stays one and a cancel stays a cancel.
TEST(Adapter, ClientFailuresAreWrappedAndOwnErrorsPassUnchanged) {
  // Gives back whatever client_call lets out, as a pointer that can be thrown again outside;
  // rethrowing needs it to be non-null, so the call must have thrown.
  const auto failure = [](auto error) {
    try {
      client_call(DatabaseErrorKind::Turso, [&]() -> int { throw error; });
    } catch (...) {
      return std::current_exception();
    }
    return std::exception_ptr();
  };
  // Each block catches just the type it expects. An exception of another type leaves the test
  // body, and gtest reports that as a failure.
  try {
    std::rethrow_exception(failure(DatabaseError::read_only()));
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.kind(), DatabaseErrorKind::ReadOnly);
    EXPECT_STREQ(e.what(), DatabaseError::read_only().what());
  }
  try {
    std::rethrow_exception(failure(DatabaseCommandError::cancelled()));
  } catch (const DatabaseCommandError& e) {
    EXPECT_EQ(e.kind(), result::DatabaseCommandErrorKind::Cancelled);
  }
  try {
    std::rethrow_exception(failure(testdata::BatchInsertError("no random bytes")));
  } catch (const testdata::BatchInsertError& e) {
    EXPECT_STREQ(e.what(), "no random bytes");
  }
  try {
    std::rethrow_exception(failure(std::runtime_error("connection reset")));
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.kind(), DatabaseErrorKind::Turso);
    EXPECT_EQ(e.inner(), "connection reset");
  }
}

TEST_F(Dispatch, SqliteRowsRunEndToEnd) {
  auto c = open_file(dir.file("a.db"));
  rt.block_on(database_execute(c, "CREATE TABLE t (a INTEGER, b TEXT)"));
  rt.block_on(database_transaction(c, {"INSERT INTO t VALUES (1, 'x')", "INSERT INTO t VALUES (2, 'y')"}));
  QueryResult r = rt.block_on(database_query(c, "SELECT * FROM t ORDER BY a"));
  EXPECT_EQ(r.columns, (std::vector<Column>{{"a", "INTEGER"}, {"b", "TEXT"}}));
  // SQLite keeps the change count of the last insert, and the query reports it although it changes
  // nothing: 1, not the 2 rows of the whole transaction.
  EXPECT_EQ(r.rows_affected, 1u);
  EXPECT_EQ(rt.block_on(database_select(c, "SELECT b FROM t ORDER BY a")),
            (RowList{{SqlValue(std::string("x"))}, {SqlValue(std::string("y"))}}));

  Bytes reply = rt.block_on(database_query_reply(c, "SELECT * FROM t ORDER BY a")).to_vector();
  // The duration differs from run to run. It takes the last four bytes of the document, so the
  // model's is set to 0 and the comparison stops before them.
  r.duration = 0;
  Bytes want = encode_query_document(r).to_vector();
  ASSERT_EQ(reply.size(), want.size());
  EXPECT_TRUE(std::equal(reply.begin(), reply.end() - 4, want.begin()));
  EXPECT_EQ(rt.block_on(database_select_reply(c, "SELECT * FROM t ORDER BY a")),
            encode_select_document(r.rows));
}

TEST_F(Dispatch, ACopyTalksToTheSameConnection) {
  auto c = open_file(dir.file("a.db"));
  DatabaseConnection copy = c;
  // A temporary table is visible to the SQLite connection that made it and to no other, so a copy
  // with a connection of its own would answer "no such table".
  rt.block_on(database_execute(c, "CREATE TEMP TABLE session_only (a)"));
  EXPECT_EQ(rt.block_on(database_select(copy, "SELECT count(*) FROM session_only")),
            (RowList{{SqlValue(std::int64_t{0})}}));
}

TEST_F(Dispatch, ReadOnlyConnectionRefusesWritesAndAFailedTransactionAppliesNothing) {
  std::string path = dir.file("a.db");
  rt.block_on(database_execute(open_file(path), "CREATE TABLE t (a UNIQUE)"));
  auto ro = open_file(path, true);
  EXPECT_EQ(error_of(database_execute(ro, "INSERT INTO t VALUES (1)")),
            "attempt to write a readonly database");
  EXPECT_EQ(error_of(database_transaction(ro, {"INSERT INTO t VALUES (1)"})),
            "attempt to write a readonly database");

  auto rw = open_file(path);
  // The first insert succeeds and the second fails; the empty select below shows that the first
  // was undone.
  EXPECT_EQ(error_of(database_transaction(rw, {"INSERT INTO t VALUES (1)", "INSERT INTO nope VALUES (1)"})),
            "no such table: nope");
  EXPECT_TRUE(rt.block_on(database_select(rw, "SELECT * FROM t")).empty());
}

TEST_F(Dispatch, SqliteStatementsNeverRunOnAnIoThread) {
  // Opened below the core's wrapper, since the function has to be registered on the raw SQLite
  // handle before the connection is wrapped.
  auto c = rt.block_on(sqlite_open(rt, ":memory:", false, std::nullopt));
  // A SQL function that reports which kind of thread evaluates it.
  auto on_io = [](sqlite3_context* ctx, int, sqlite3_value**) {
    auto* runtime = static_cast<Runtime*>(sqlite3_user_data(ctx));
    sqlite3_result_int(ctx, runtime->in_io_thread() ? 1 : 0);
  };
  ASSERT_EQ(sqlite3_create_function(c->db.get(), "on_io", 0, SQLITE_UTF8, &rt, on_io, nullptr, nullptr),
            SQLITE_OK);
  DatabaseConnection conn(c);
  EXPECT_EQ(rt.block_on(database_select(conn, "SELECT on_io()")), (RowList{{SqlValue(std::int64_t{0})}}));
  EXPECT_EQ(error_of(database_execute(conn, "SELECT on_io() WHERE 0")), "(no error)");
}

TEST_F(Dispatch, KeyValueConnectionsRefuseSqlOperations) {
  // The pointer is null: the refusal has to come from the kind held, before anything looks at the
  // connection. An empty transaction is refused as well.
  DatabaseConnection kv(std::shared_ptr<KvConnection>{});
  const std::string text = "Invalid database type, NOTE: this error should not occur";
  EXPECT_EQ(error_of(database_query(kv, "SELECT 1")), text);
  EXPECT_EQ(error_of(database_select(kv, "SELECT 1")), text);
  EXPECT_EQ(error_of(database_execute(kv, "SELECT 1")), text);
  EXPECT_EQ(error_of(database_transaction(kv, {})), text);
  EXPECT_EQ(error_of(database_query_reply(kv, "SELECT 1")), text);
}

}  // namespace
}  // namespace qx::db
