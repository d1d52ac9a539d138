#include "db/connect.h"

#include <gtest/gtest.h>

#include <fstream>

#include "db/dispatch.h"
#include "db/result_names.h"
#include "db/testing/error_text.h"
#include "result/error.h"
#include "testing/temp_folder.h"

namespace qx::db {
namespace {

using settings::ConnectionConfig;
using settings::ConnectionKind;

ConnectionConfig sqlite_config(std::string path, bool readonly = false,
                               std::optional<std::string> initial = {}) {
  settings::SqliteConfig record;
  record.path = std::move(path);
  record.readonly = readonly;
  record.initial = std::move(initial);
  return ConnectionConfig::make<ConnectionKind::SQLite>(std::move(record));
}

class Connect : public ::testing::Test {
 protected:
  template <class T>
  std::string error_of(asio::awaitable<T> task) {
    return testing::error_text(rt, std::move(task));
  }

  Runtime rt{2, 2};
  test_support::TempFolder dir;
};

TEST_F(Connect, SqliteRecordOpensWithItsSettings) {
  std::string path = dir.file("a.db");
  EXPECT_EQ(error_of(database_connect(rt, sqlite_config(path, true))),
            "The file " + path + " does not exist");
  auto c = rt.block_on(
      database_connect(rt, sqlite_config(path, false, "CREATE TABLE t (a); INSERT INTO t VALUES (1)")));
  EXPECT_TRUE(c.holds<SqliteConnection>());
  EXPECT_EQ(rt.block_on(database_select(c, "SELECT a FROM t")), (RowList{{SqlValue(std::int64_t{1})}}));
  EXPECT_EQ(error_of(database_connect(rt, sqlite_config(path, false, "SELECT 1; SELECT * FROM missing"))),
            "no such table: missing");
  auto ro = rt.block_on(database_connect(rt, sqlite_config(path, true)));
  EXPECT_EQ(error_of(database_execute(ro, "DELETE FROM t")), "attempt to write a readonly database");
}

TEST_F(Connect, KeyValueKindsFailWithTheStoresText) {
  settings::RedisConfig closed;
  closed.host = "127.0.0.1";
  closed.port = 1;
  try {
    rt.block_on(database_test(rt, ConnectionConfig::make<ConnectionKind::Redis>(closed)));
    FAIL();
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.kind(), DatabaseErrorKind::Kv);
    EXPECT_STREQ(e.what(), "Error: Connection refused");
  }
}

TEST_F(Connect, SqliteTestReportsTheVersionOrTheReadCheckError) {
  rt.block_on(database_connect(rt, sqlite_config(dir.file("v.db"))));  // connecting makes the file
  auto version = rt.block_on(database_test(rt, sqlite_config(dir.file("v.db"))));
  ASSERT_TRUE(version);
  EXPECT_EQ(version->rfind("SQLite version: 3.", 0), 0u) << *version;

  // A test only looks: a missing file is named and not made; an empty path is refused by both.
  EXPECT_EQ(error_of(database_test(rt, sqlite_config(dir.file("missing.db")))),
            "The file " + dir.file("missing.db") + " does not exist");
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing.db")));
  EXPECT_EQ(error_of(database_test(rt, sqlite_config(""))), "The path of the SQLite file is empty");
  EXPECT_EQ(error_of(database_connect(rt, sqlite_config(""))), "The path of the SQLite file is empty");

  std::string junk = dir.file("junk.db");
  std::ofstream(junk) << "this is not a database file, just some text long enough to have a header";
  EXPECT_EQ(error_of(database_test(rt, sqlite_config(junk))), "file is not a database");
}

TEST_F(Connect, ConnectWindowRegistersUnderTheLabel) {
  ConnectionStore store;
  rt.block_on(connect_window(store, rt, "db-1", sqlite_config(dir.file("w.db"))));
  auto c = rt.block_on(store.get("db-1"));
  EXPECT_EQ(rt.block_on(database_select(c, "SELECT 2")), (RowList{{SqlValue(std::int64_t{2})}}));
  EXPECT_EQ(error_of(connect_window(store, rt, "db-1", sqlite_config(dir.file("none.db"), true))),
            "The file " + dir.file("none.db") + " does not exist");
  EXPECT_EQ(error_of(store.get("db-1")), "Database not connected");
}

}  // namespace
}  // namespace qx::db
