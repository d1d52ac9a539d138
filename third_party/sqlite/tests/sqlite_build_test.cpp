/*
 * Checks the SQLite library linked into the test: its version, its compile-time options, and the
 * functions and virtual tables those options bring, run as SQL against a fresh in-memory database
 * per test.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct Db {
  sqlite3* handle = nullptr;
  Db() { EXPECT_EQ(sqlite3_open(":memory:", &handle), SQLITE_OK); }
  ~Db() { sqlite3_close(handle); }
  std::string scalar(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(handle);
    std::string out;
    // No row, a failed step and an SQL NULL all give an empty string. The text belongs to the
    // statement, so it is copied before the finalize.
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return out;
  }
};

TEST(SqliteBuild, VersionIsAtLeast351) {
  // Major * 1000000 + minor * 1000 + patch: 3.51.0 gives 3051000.
  EXPECT_GE(sqlite3_libversion_number(), 3051000);
}

TEST(SqliteBuild, CompileOptionsAreThoseTheStoreNeeds) {
  for (const char* option : {"THREADSAFE=1", "ENABLE_FTS3", "ENABLE_FTS3_PARENTHESIS", "ENABLE_FTS5",
                             "ENABLE_RTREE", "ENABLE_STAT4", "ENABLE_DBSTAT_VTAB", "ENABLE_COLUMN_METADATA",
                             "SOUNDEX", "USE_URI", "ENABLE_API_ARMOR", "ENABLE_MEMORY_MANAGEMENT",
                             "DEFAULT_FOREIGN_KEYS"}) {
    // A bare name matches whatever value the option was given; "THREADSAFE=1" also pins the value.
    EXPECT_TRUE(sqlite3_compileoption_used(option)) << option;
  }
  EXPECT_FALSE(sqlite3_compileoption_used("OMIT_LOAD_EXTENSION"));
}

TEST(SqliteBuild, NewerFunctionsAndForeignKeysOnByDefault) {
  Db db;
  // concat() skips NULL, where the || operator would make the whole result NULL.
  EXPECT_EQ(db.scalar("SELECT concat('a', 1, NULL, 'b')"), "a1b");
  EXPECT_FALSE(db.scalar("SELECT unixepoch('subsec')").empty());
  EXPECT_NE(db.scalar("SELECT unixepoch('subsec')").find('.'), std::string::npos);
  EXPECT_EQ(db.scalar("PRAGMA foreign_keys"), "1");
  EXPECT_EQ(db.scalar("SELECT soundex('Robert')"), "R163");
  db.scalar("CREATE VIRTUAL TABLE f USING fts5(body)");
  db.scalar("CREATE VIRTUAL TABLE r USING rtree(id, x0, x1)");
  EXPECT_EQ(db.scalar("SELECT count(*) > 0 FROM dbstat"), "1");
}

}  // namespace
