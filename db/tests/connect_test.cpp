/*
 * Checks opening and testing connections from settings records, mainly with SQLite files in a
 * temporary folder, and compares the kinds listed in the docs with the code. The connect tests
 * look at the exact error text and at what is left behind: a file, or an entry in the store. The
 * docs tests turn both the code's answers and the Markdown tables into a map from value to kinds
 * and expect no difference.
 */
#include "db/connect.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/dispatch.h"
#include "db/result_names.h"
#include "db/testing/error_text.h"
#include "result/error.h"
#include "testing/temp_folder.h"

namespace qx::db {
namespace {

using settings::ConnectionConfig;
using settings::ConnectionKind;

// Without `initial` no script runs after opening.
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
  // Comes first, while the file is missing: a read-only connect must fail and leave no file. The
  // read-write connect below then creates it.
  EXPECT_EQ(error_of(database_connect(rt, sqlite_config(path, true))),
            "The file " + path + " does not exist");
  auto c = rt.block_on(
      database_connect(rt, sqlite_config(path, false, "CREATE TABLE t (a); INSERT INTO t VALUES (1)")));
  EXPECT_TRUE(c.holds<SqliteConnection>());
  EXPECT_EQ(rt.block_on(database_select(c, "SELECT a FROM t")), (RowList{{SqlValue(std::int64_t{1})}}));
  // The first statement of the script works and the second fails, which must fail the whole
  // connect.
  EXPECT_EQ(error_of(database_connect(rt, sqlite_config(path, false, "SELECT 1; SELECT * FROM missing"))),
            "no such table: missing");
  auto ro = rt.block_on(database_connect(rt, sqlite_config(path, true)));
  EXPECT_EQ(error_of(database_execute(ro, "DELETE FROM t")),
            "Error: The current connection is 'Read-only' mode");
  ro.set_readonly(false);  // past the core's text check, the file itself refuses
  // This text is SQLite's own, so the refusal comes from how the file was opened and not from the
  // flag.
  EXPECT_EQ(error_of(database_execute(ro, "DELETE FROM t")), "attempt to write a readonly database");
}

TEST_F(Connect, KeyValueKindsFailWithTheStoresText) {
  settings::RedisConfig closed;
  closed.host = "127.0.0.1";
  // Nothing normally listens on port 1 of the local machine, so the connect is refused at once and
  // needs no server.
  closed.port = 1;
  // Caught by hand because error_of() gives only the text, and the kind matters here too.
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
  // rfind() with position 0 is a "starts with" test; the rest of the version may vary.
  EXPECT_EQ(version->rfind("SQLite version: 3.", 0), 0u) << *version;

  // A test only looks: a missing file is named and not made; an empty path is refused by both.
  EXPECT_EQ(error_of(database_test(rt, sqlite_config(dir.file("missing.db")))),
            "The file " + dir.file("missing.db") + " does not exist");
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing.db")));
  EXPECT_EQ(error_of(database_test(rt, sqlite_config(""))), "The path of the SQLite file is empty");
  EXPECT_EQ(error_of(database_connect(rt, sqlite_config(""))), "The path of the SQLite file is empty");

  std::string junk = dir.file("junk.db");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // test opens the file. SQLite accepts such a file on open and notices the bad header at its
  // first read.
  std::ofstream(junk) << "this is not a database file, just some text long enough to have a header";
  EXPECT_EQ(error_of(database_test(rt, sqlite_config(junk))), "file is not a database");
}

TEST_F(Connect, ConnectWindowRegistersUnderTheLabel) {
  ConnectionStore store;
  rt.block_on(connect_window(store, rt, "db-1", sqlite_config(dir.file("w.db"))));
  auto c = rt.block_on(store.get("db-1"));
  EXPECT_EQ(rt.block_on(database_select(c, "SELECT 2")), (RowList{{SqlValue(std::int64_t{2})}}));
  // The second connect takes the label over before it opens anything, so the first connection is
  // already closed when the file turns out to be missing.
  EXPECT_EQ(error_of(connect_window(store, rt, "db-1", sqlite_config(dir.file("none.db"), true))),
            "The file " + dir.file("none.db") + " does not exist");
  // The failed connect removed its own entry, and the earlier connection does not come back.
  EXPECT_EQ(error_of(store.get("db-1")), "Database not connected");
}

// A docs table of kinds, "| value | kind, kind |" rows, its values `values`: the kinds of each.
using KindRows = std::map<std::string, std::set<std::string>>;
KindRows kind_rows(const std::string& doc, const std::vector<std::string>& values) {
  // A doc that can't be opened gives no rows, so its kinds show up as "none" in the comparison
  // instead of passing.
  std::ifstream in(std::string(QX_SOURCE_DIR) + "/" + doc);
  KindRows rows;
  for (std::string line; std::getline(in, line);) {
    // Looks for the first cell, so a table row may be indented.
    const std::size_t bar = line.find("| ");
    if (bar == std::string::npos) continue;
    for (const std::string& value : values) {
      // For "| checked | A, B |" the head is "| checked | ", and cutting at the last " |" leaves
      // "A, B".
      const std::string head = "| " + value + " | ";
      if (line.compare(bar, head.size(), head) != 0) continue;
      std::string kinds = line.substr(bar + head.size());
      kinds = kinds.substr(0, kinds.rfind(" |"));
      std::set<std::string>& names = rows[value];
      // Splits on ", ": in "A, B" the first name ends at 1, the next starts at 3 and ends at 4,
      // and the following start, 6, is past the end. Empty names are skipped.
      for (std::size_t at = 0; at <= kinds.size();) {
        const std::size_t end = std::min(kinds.find(", ", at), kinds.size());
        if (end > at) names.insert(kinds.substr(at, end - at));
        at = end + 2;
      }
    }
  }
  return rows;
}

// The kinds whose value differs between the table and a doc, each with both values ("none" where a side
// lists it nowhere): empty when they agree.
std::string differing_kinds(const KindRows& table, const KindRows& doc) {
  // Turned round to go from kind to value, so a kind that only one side lists still gets an entry.
  std::map<std::string, std::pair<std::string, std::string>> values;  // kind: table's, doc's
  for (const auto& [value, kinds] : table)
    for (const auto& kind : kinds) values[kind].first += (values[kind].first.empty() ? "" : ", ") + value;
  // A kind the doc lists under two values gets both, joined by a comma, and so differs from the
  // table's single value.
  for (const auto& [value, kinds] : doc)
    for (const auto& kind : kinds) values[kind].second += (values[kind].second.empty() ? "" : ", ") + value;
  std::string differ;
  for (const auto& [kind, both] : values) {
    // An empty text means that the side doesn't list the kind, and is printed as "none".
    if (both.first == both.second) continue;
    differ += kind + ": the table says " + (both.first.empty() ? "none" : both.first) + ", the doc " +
              (both.second.empty() ? "none" : both.second) + "\n";
  }
  return differ;
}

// The docs list each kind under the value the connect table's column gives it: read-only way, count check.
template <class Column>
void expect_docs_list_the_column(const std::vector<std::string>& values, Column column) {
  KindRows table;
  for (std::size_t i = 0; i < settings::kConnectionKindCount; ++i) {
    const auto kind = static_cast<ConnectionKind>(i);
    // The column's values count from 1, so value 1 takes the first text. `values` must therefore
    // follow the order of the enum, and at() throws for a value without a text.
    table[values.at(static_cast<std::size_t>(column(kind)) - 1)].insert(
        std::string(settings::connection_kind_name(kind)));
  }
  // The difference itself is compared with empty text, so a failure prints each kind that
  // disagrees.
  for (const char* doc : {"README.md", "db/README.md"})
    EXPECT_EQ(differing_kinds(table, kind_rows(doc, values)), "") << doc;
}

TEST(ReadOnlyWays, TheDocsListEachKindWhereTheConnectTableDoes) {
  // These texts must match the first cell of the docs' rows word for word, in the order of the
  // values read_only_way() returns.
  expect_docs_list_the_column({"server mode", "opened read-only", "text check only"}, read_only_way);
}

TEST(CountChecks, TheDocsListEachKindWhereTheConnectTableDoes) {
  // The same rule holds here, in the order of count_check().
  expect_docs_list_the_column({"checked", "by connection", "unchecked"}, count_check);
}

}  // namespace
}  // namespace qx::db
