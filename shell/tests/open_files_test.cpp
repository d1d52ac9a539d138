/*
 * Checks how paths opened from the desktop are matched to saved connections or stored as new ones.
 * open_files takes a store, the paths, a window callback and an error stream, and its result tells
 * whether anything was stored. MemoryStore plays the working store and FailingStore the broken
 * one, while Opened records each window request and supplies its answer.
 */
#include "shell/open_files.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qx::shell {
namespace {

ConnectionConfig config(const std::string& json) {
  return ConnectionConfig::parse(json);
}

// Inserting always fails; listing succeeds with no connections until `fail_list` is set, so the
// two failures can be tested apart.
class FailingStore : public LocalStore {
 public:
  bool fail_list = false;
  std::vector<ConnectionItem> list_connections() override {
    if (fail_list) throw StoreError("Local data database: locked");
    return {};
  }
  std::string insert_connection(const std::string&, const ConnectionConfig&) override {
    throw StoreError("Local data Crypto: no key");
  }
};

// An empty `answer` means the window opened; a text is the error it reports. The flag recorded
// with each item is true for a newly stored connection and false for one already saved.
struct Opened {
  std::vector<std::pair<ConnectionItem, bool>> calls;
  std::optional<std::string> answer;
  OpenDatabaseWindow fn() {
    // The callback captures this object by address, so it must not outlive it. `answer` is read at
    // call time and can be changed between calls.
    return [this](const ConnectionItem& item, bool reopen) {
      calls.emplace_back(item, reopen);
      return answer;
    };
  }
};

TEST(OpenFiles, NamesAndKindsComeFromThePathText) {
  // Trailing slashes and "." parts are skipped, so "/data/./x.db/." is named x.db. Where no file
  // name is left, as in "/./" or "/data/..", the whole text is the name. The kind comes from a
  // case-sensitive ending: .duckdb and .ddb give DuckDB, anything else SQLite.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"/Users/a/sales.duckdb", "sales.duckdb", "DuckDB"},
      {"/Users/a/shop.db/", "shop.db", "SQLite"},
      {"/data/events.ddb", "events.ddb", "DuckDB"},
      {"/data/EVENTS.DUCKDB", "EVENTS.DUCKDB", "SQLite"},
      {"/data/events.duckdb.bak", "events.duckdb.bak", "SQLite"},
      {"/data/./x.db/.", "x.db", "SQLite"},
      {"", "", "SQLite"},
      {"/./", "/./", "SQLite"},
      {"/data/..", "/data/..", "SQLite"},
  };
  for (const auto& [path, name, kind] : cases) {
    EXPECT_EQ(connection_name_for(path), name) << path;
    EXPECT_EQ(connection_kind_for(path), kind) << path;
  }
}

TEST(OpenFiles, MatchesSavedFileConnectionsByteForByte) {
  MemoryStore store;
  const auto cipher = store.insert_connection(
      "c", config(R"({"type":"SQLCipher","options":{"path":"/data/c.db","key":"k"}})"));
  // The path of a local Turso database sits one level deeper, inside the options of its nested
  // database.
  const auto turso = store.insert_connection(
      "t",
      config(R"({"type":"Turso","options":{"database":{"type":"libsql","options":{"path":"/data/t.db"}}}})"));
  store.insert_connection(
      "r",
      config(R"({"type":"Turso","options":{"database":{"type":"remote","options":{"url":"/data/r.db"}}}})"));
  store.insert_connection("pg", config(R"({"type":"PostgreSQL","options":{"path":"/data/pg.db"}})"));
  const auto plain =
      store.insert_connection("a", config(R"({"type":"SQLite","options":{"path":"/data/./a.db"}})"));
  Opened opened;
  std::ostringstream errors;
  const bool stored = open_files(store, {"/data/c.db", "/data/t.db", "/data/./a.db"}, opened.fn(), errors);
  EXPECT_FALSE(stored);
  ASSERT_EQ(opened.calls.size(), 3u);
  EXPECT_EQ(opened.calls[0].first.cid, cipher);
  EXPECT_EQ(opened.calls[1].first.cid, turso);
  EXPECT_EQ(opened.calls[2].first.cid, plain);
  for (const auto& call : opened.calls) EXPECT_FALSE(call.second);  // existing windows only come forward

  // A remote Turso database, a kind with no file and a differently spelled path all make new connections.
  opened.calls.clear();
  // "/data/a.db" does not match the saved "/data/./a.db", and "/DATA/c.db" differs in case,
  // because paths are compared as text without being resolved.
  EXPECT_TRUE(
      open_files(store, {"/data/r.db", "/data/pg.db", "/data/a.db", "/DATA/c.db"}, opened.fn(), errors));
  ASSERT_EQ(opened.calls.size(), 4u);
  for (const auto& call : opened.calls) EXPECT_TRUE(call.second);
  EXPECT_EQ(errors.str(), "");
}

TEST(OpenFiles, TheSamePathTwiceInOneCallAddsTwoConnections) {
  MemoryStore store;
  Opened opened;
  std::ostringstream errors;
  // The connection stored for the first path is not considered when the second is matched, so both
  // are added.
  EXPECT_TRUE(open_files(store, {"/data/app.sqlite", "/data/app.sqlite"}, opened.fn(), errors));
  const auto saved = store.list_connections();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_NE(saved[0].cid, saved[1].cid);
  EXPECT_EQ(saved[0].cid.size(), 36u);
  EXPECT_EQ(saved[0].name, "app.sqlite");
  EXPECT_EQ(
      write_connection_item(saved[0]),
      R"({"cid":")" + saved[0].cid +
          R"(","name":"app.sqlite","config":{"type":"SQLite","options":{"path":"/data/app.sqlite","readonly":false}}})");
  // A later call finds the first of them.
  opened.calls.clear();
  EXPECT_FALSE(open_files(store, {"/data/app.sqlite"}, opened.fn(), errors));
  ASSERT_EQ(opened.calls.size(), 1u);
  EXPECT_EQ(opened.calls[0].first.cid, saved[0].cid);
}

TEST(OpenFiles, ReportsEachFailureOnItsOwnLine) {
  FailingStore failing;
  Opened opened;
  std::ostringstream errors;
  // One failure does not stop the rest: both paths are tried, each writes its line, and no window
  // is requested for a connection that was not stored.
  EXPECT_FALSE(open_files(failing, {"/a.db", "/b.duckdb"}, opened.fn(), errors));
  EXPECT_EQ(errors.str(),
            "Failed to create new connection: Local data Crypto: no key\n"
            "Failed to create new connection: Local data Crypto: no key\n");
  EXPECT_TRUE(opened.calls.empty());

  // When the saved connections cannot be listed, the call returns false and stays silent; not even
  // the insert error from above appears.
  failing.fail_list = true;
  std::ostringstream silent;
  EXPECT_FALSE(open_files(failing, {"/a.db"}, opened.fn(), silent));
  EXPECT_EQ(silent.str(), "");

  MemoryStore store;
  store.insert_connection("x", config(R"({"type":"SQLite","options":{"path":"/x.db"}})"));
  opened.answer = "window refused";
  std::ostringstream both;
  // "/x.db" is already saved and "/y.db" is new, so the two refusals carry different messages. The
  // result is true because of "/y.db".
  EXPECT_TRUE(
      open_files(store, {"/x.db", "/y.db"}, opened.fn(), both));  // stored, although its window failed
  EXPECT_EQ(
      both.str(),
      "Failed to open existing connection: window refused\nFailed to open new connection: window refused\n");
}

}  // namespace
}  // namespace qx::shell
