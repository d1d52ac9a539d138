/*
 * Runs SQLite statements against database files in temporary folders and checks the exact values,
 * column types, error texts, transaction effects and reply bytes that come back. Most tests share
 * a fixture that opens a writable database, then set up their tables with execute and read them
 * with query or select. Expected failures go through one helper that turns a DatabaseError into
 * its text, so a test compares plain strings. The open tests make their own connections, because
 * the mode, the path and the initial SQL are what they vary.
 */
#include "db/sqlite/sqlite.h"

#include <gtest/gtest.h>

#include "db/result_names.h"
#include "db/testing/error_text.h"
#include "result/error.h"
#include "testing/temp_folder.h"

namespace qx::db {
namespace {

using test_support::TempFolder;

// Gives the text of the DatabaseError that fn throws, or "(no error)" when it returns normally. An
// error of another kind is recorded as a failure but its text still comes back; any other
// exception type passes through to the test framework.
std::string sqlite_error(auto&& fn) {
  try {
    fn();
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.kind(), DatabaseErrorKind::Sqlite);
    return e.what();
  }
  return "(no error)";
}

// Members are built in declaration order, so the folder exists before path is formed and path
// before the open; destruction runs in reverse and releases the connection first. Each test gets a
// new instance, which is why several can create a table t.
class SqliteFile : public ::testing::Test {
 protected:
  TempFolder dir;
  std::string path = dir.file("t.db");
  sqlite::Handle db = sqlite::open(path, false, std::nullopt);
  sqlite3* h() { return db.get(); }
};

TEST_F(SqliteFile, EveryStorageClassAndDeclaredTypes) {
  sqlite::execute(h(), "CREATE TABLE t (i INTEGER, r REAL, s VARCHAR(20), b BLOB, n DATE, e)");
  // Edge values: the smallest 64-bit integer, a blob holding a zero byte, and an empty blob that
  // must stay distinct from the NULL beside it.
  sqlite::execute(h(), "INSERT INTO t VALUES (-9223372036854775808, 0.5, 'héllo', x'00ff', NULL, x'')");
  QueryResult r = sqlite::query(h(), "SELECT * FROM t", monotonic_ns());
  EXPECT_EQ(
      r.columns,
      (std::vector<Column>{
          {"i", "INTEGER"}, {"r", "REAL"}, {"s", "VARCHAR(20)"}, {"b", "BLOB"}, {"n", "DATE"}, {"e", ""}}));
  // Stops the test here if the count is wrong, since the next check indexes rows[0].
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0], (Row{SqlValue(std::int64_t{INT64_MIN}), SqlValue(0.5), SqlValue(std::string("héllo")),
                            SqlValue(SqlBytes{0x00, 0xff}), SqlValue(), SqlValue(SqlBytes{})}));
  EXPECT_EQ(r.rows_affected, 1u);
}

TEST_F(SqliteFile, LiteralsHaveNoDeclaredType) {
  QueryResult r = sqlite::query(h(), "SELECT 1, 'a'", monotonic_ns());
  // Without an alias the column is named after its source text, so the quotes of 'a' are part of
  // the name.
  EXPECT_EQ(r.columns, (std::vector<Column>{{"1", ""}, {"'a'", ""}}));
  EXPECT_EQ(r.rows, (RowList{{SqlValue(std::int64_t{1}), SqlValue(std::string("a"))}}));
  // A name that is not UTF-8 is shown with a replacement character rather than failing the query.
  EXPECT_EQ(sqlite::query(h(), "SELECT 1 AS \"a\xff\"", 0).columns[0].name, "a\xEF\xBF\xBD");
}

TEST_F(SqliteFile, ErrorTexts) {
  sqlite::execute(h(), "CREATE TABLE t (a)");
  struct Case {
    std::string sql;
    std::string text;
  };
  // Offsets count from the start of the whole text, not of the failing statement: in "SELECT 1;
  // SELEC 2" the bad word begins at 10. In x'C328', C3 opens a two-byte sequence that 28 cannot
  // continue.
  const Case cases[] = {
      {"SELECT 1; SELECT 2", "Multiple statements provided"},
      {"SELECT ?", "Wrong number of parameters passed to query. Got 0, needed 1"},
      {"SELECT :a, @b, $c", "Wrong number of parameters passed to query. Got 0, needed 3"},
      {"SELEC 1", "near \"SELEC\": syntax error in SELEC 1 at offset 0"},
      {"SELECT * FROM nope", "no such table: nope"},
      {"SELECT 1; SELEC 2", "near \"SELEC\": syntax error in SELECT 1; SELEC 2 at offset 10"},
      {"SELECT CAST(x'C328' AS TEXT)", "Text value in column 0 is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sqlite_error([&] { sqlite::query(h(), c.sql, 0); }), c.text) << c.sql;
  }
  // The explicit length of 24 keeps what follows the NUL; building the string from the literal
  // alone would stop at "SELECT 1".
  EXPECT_EQ(sqlite_error([&] { sqlite::query(h(), std::string("SELECT 1\0; DELETE FROM t", 24), 0); }),
            "SQL text contains a NUL character at position 8");
  EXPECT_EQ(sqlite_error([&] { sqlite::open(dir.file("n.db"), false, std::string("SELECT 1;\0", 10)); }),
            "SQL text contains a NUL character at position 9");
  EXPECT_EQ(sqlite_error([&] { sqlite::execute(h(), "SELECT 1"); }),
            "Execute returned results - did you mean to call query?");
  EXPECT_EQ(sqlite_error([&] { sqlite::execute(h(), "INSERT INTO t VALUES (?)"); }),
            "Wrong number of parameters passed to query. Got 0, needed 1");
  // The connection stays usable after each failure.
  EXPECT_EQ(sqlite::select(h(), "SELECT count(*) FROM t"), (RowList{{SqlValue(std::int64_t{0})}}));
}

TEST_F(SqliteFile, TrailingCommentsAndEmptyRowsAreFine) {
  EXPECT_EQ(sqlite::select(h(), "SELECT 1; -- done\n /* and */ ").size(), 1u);
  EXPECT_EQ(sqlite::select(h(), " ; ;SELECT 1;").size(), 1u);
  // What execute refuses is a returned row, not a SELECT as such; this one yields none.
  EXPECT_NO_THROW(sqlite::execute(h(), "SELECT 1 WHERE 0"));
  EXPECT_NO_THROW(sqlite::execute(h(), "  -- nothing"));
}

TEST_F(SqliteFile, RowsAffectedIsTheConnectionsLastChangeCount) {
  sqlite::execute(h(), "CREATE TABLE t (a)");
  sqlite::execute(h(),
                  "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5) "
                  "INSERT INTO t SELECT x FROM c");
  EXPECT_EQ(sqlite::query(h(), "UPDATE t SET a = a + 1", 0).rows_affected, 5u);
  // SQLite's change counter is set by INSERT, UPDATE and DELETE, so the UPDATE's 5 is still there
  // after a SELECT.
  EXPECT_EQ(sqlite::query(h(), "SELECT * FROM t", 0).rows_affected, 5u);
}

TEST_F(SqliteFile, FailedTransactionLeavesNothingApplied) {
  sqlite::execute(h(), "CREATE TABLE t (a UNIQUE)");
  // The second text breaks the UNIQUE rule after the first has succeeded, so an empty table
  // afterwards shows that the first was undone.
  std::vector<std::string> texts = {"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (1)",
                                    "INSERT INTO t VALUES (2)"};
  EXPECT_EQ(sqlite_error([&] { sqlite::transaction(h(), texts); }), "UNIQUE constraint failed: t.a");
  EXPECT_TRUE(sqlite::select(h(), "SELECT * FROM t").empty());
  // Autocommit is off between BEGIN and the end of a transaction, so a nonzero value means it was
  // closed.
  EXPECT_TRUE(sqlite3_get_autocommit(h())) << "the transaction was left open";

  EXPECT_EQ(sqlite_error([&] {
              sqlite::transaction(h(), {"INSERT INTO t VALUES (3)", "SELECT 1"});
            }),
            "Execute returned results - did you mean to call query?");
  EXPECT_TRUE(sqlite::select(h(), "SELECT * FROM t").empty());

  sqlite::transaction(h(), {"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)"});
  sqlite::transaction(h(), {});
  EXPECT_EQ(sqlite::select(h(), "SELECT count(*) FROM t"), (RowList{{SqlValue(std::int64_t{2})}}));
}

TEST_F(SqliteFile, TransactionSendsItsOwnTextsAroundTheStatements) {
  std::vector<std::string> seen;
  // SQLite takes a plain function pointer, so the lambda captures nothing and reaches the vector
  // through ctx. The callback fires as a statement starts running.
  auto trace = [](unsigned, void* ctx, void* stmt, void*) {
    static_cast<std::vector<std::string>*>(ctx)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
    return 0;
  };
  sqlite3_trace_v2(h(), SQLITE_TRACE_STMT, trace, &seen);
  sqlite::transaction(h(), {});
  EXPECT_EQ(seen, (std::vector<std::string>{"BEGIN DEFERRED", "COMMIT"}));
  seen.clear();
  EXPECT_NE(sqlite_error([&] {
              sqlite::transaction(h(), {"CREATE TABLE t (a)", "INSERT INTO u VALUES (1)", "SELECT 1"});
            }),
            "(no error)");
  // The INSERT is absent because table u does not exist, so it fails while being prepared and
  // never starts; SELECT 1 is not reached.
  EXPECT_EQ(seen, (std::vector<std::string>{"BEGIN DEFERRED", "CREATE TABLE t (a)", "ROLLBACK"}));
}

TEST(SqliteOpen, ReadOnlyRefusesMissingFilesAndWrites) {
  TempFolder dir;
  std::string path = dir.file("ro.db");
  EXPECT_EQ(sqlite_error([&] { sqlite::open(path, true, std::nullopt); }),
            "The file " + path + " does not exist");
  EXPECT_FALSE(std::filesystem::exists(path));
  // The temporary handle lasts until the end of this full expression, so the writing connection is
  // closed before the read-only open below.
  sqlite::execute(sqlite::open(path, false, "CREATE TABLE t (a); INSERT INTO t VALUES (1);").get(),
                  "SELECT 1 WHERE 0");
  auto ro = sqlite::open(path, true, std::nullopt);
  EXPECT_EQ(sqlite::select(ro.get(), "SELECT a FROM t"), (RowList{{SqlValue(std::int64_t{1})}}));
  EXPECT_EQ(sqlite_error([&] { sqlite::execute(ro.get(), "INSERT INTO t VALUES (2)"); }),
            "attempt to write a readonly database");
  // A "file:" URI is taken as one.
  auto uri = sqlite::open("file:" + path + "?mode=ro", false, std::nullopt);
  // The open passed false for read-only, so the refusal comes from mode=ro in the URI.
  EXPECT_EQ(sqlite_error([&] { sqlite::execute(uri.get(), "DELETE FROM t"); }),
            "attempt to write a readonly database");
}

TEST(SqliteOpen, InitialRunsEveryStatementAndItsFailureFailsTheOpen) {
  TempFolder dir;
  // Initial SQL may hold several statements and may return rows, both of which are refused
  // elsewhere: the first by query, the second by execute.
  auto db = sqlite::open(dir.file("a.db"), false, "CREATE TABLE t (a); INSERT INTO t VALUES (7); SELECT 1;");
  EXPECT_EQ(sqlite::select(db.get(), "SELECT a FROM t"), (RowList{{SqlValue(std::int64_t{7})}}));
  EXPECT_EQ(sqlite_error([&] {
              sqlite::open(dir.file("b.db"), false, "CREATE TABLE t (a); INSERT INTO u VALUES (1)");
            }),
            "no such table: u");
  EXPECT_EQ(sqlite_error([&] { sqlite::open(std::string("a\0b", 3), false, std::nullopt); }),
            "Path contains a NUL character at position 1");
}

TEST_F(SqliteFile, DirectRepliesMatchTheModelEncoding) {
  sqlite::execute(h(), "CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB)");
  sqlite::execute(h(),
                  "INSERT INTO t VALUES (1, 1.5, 'x', x'01'), (NULL, -0.0, '', NULL), (3, 0, 'yz', x'')");
  QueryResult model = sqlite::query(h(), "SELECT * FROM t", monotonic_ns());
  // The two runs time themselves separately, so duration is zeroed here and its four trailing
  // bytes are left out of the comparison below.
  model.duration = 0;
  Bytes direct = sqlite::query_reply(h(), "SELECT * FROM t", monotonic_ns()).to_vector();
  Bytes want = encode_query_document(model).to_vector();
  ASSERT_EQ(direct.size(), want.size());
  EXPECT_EQ(Bytes(direct.begin(), direct.end() - 4),
            Bytes(want.begin(), want.end() - 4));  // all but duration
  // A select reply is compared whole, down to its last byte.
  EXPECT_EQ(sqlite::select_reply(h(), "SELECT * FROM t"), encode_select_document(model.rows));
}

}  // namespace
}  // namespace qx::db
