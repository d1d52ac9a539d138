// The database commands against real SQLite files: connect, the exact bytes of the replies, and the
// window-label rules.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "commands/testing/harness.h"
#include "mysql/testing/greeting_server.h"
#include "support/base64.h"

namespace qx::commands {
namespace {

using testing::Harness;

std::string make_database(const Harness& h, const std::string& name, const char* script) {
  const auto path = (h.folder.path() / name).string();
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, script, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  return path;
}

std::string connect_args(const std::string& path) {
  return R"({"config":{"type":"SQLite","options":{"path":")" + path +
         R"(","readonly":false,"initial":null}}})";
}

void text(Bytes& out, std::string_view s) {
  out.push_back(13);
  out.push_back(static_cast<std::uint8_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

TEST(DatabaseCommands, QueryAnswersTheCompactEncodingByteForByte) {
  Harness h;
  const auto path =
      make_database(h, "a.db", "CREATE TABLE t(a INTEGER, b TEXT); INSERT INTO t VALUES (7, 'x');");
  ASSERT_EQ(h.ok("connect", connect_args(path), "db-window"), "null");

  const auto answer = h.call("sql_query", R"({"sql":"SELECT a, b FROM t"})", "db-window");
  Bytes expected = {22, 4};
  text(expected, "columns");
  expected.insert(expected.end(), {19, 2, 22, 2});
  text(expected, "name");
  text(expected, "a");
  text(expected, "datatype");
  text(expected, "INTEGER");
  expected.insert(expected.end(), {22, 2});
  text(expected, "name");
  text(expected, "b");
  text(expected, "datatype");
  text(expected, "TEXT");
  text(expected, "rows");
  expected.insert(expected.end(), {19, 1, 19, 2, 10, 7, 0, 0, 0, 0, 0, 0, 0});
  text(expected, "x");
  text(expected, "rows_affected");
  expected.insert(expected.end(), {11, 0, 0, 0, 0, 0, 0, 0, 0});
  text(expected, "duration");
  expected.push_back(8);
  const Bytes bytes = answer.bytes();
  ASSERT_EQ(bytes.size(), expected.size() + 4);  // the duration's four bytes vary
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end() - 4), expected);

  EXPECT_EQ(h.call("sql_select", R"({"sql":"SELECT a FROM t WHERE a > 100"})", "db-window").bytes(),
            (Bytes{0x13, 0x00}));
  EXPECT_EQ(h.ok("sql_execute", R"j({"sql":"INSERT INTO t VALUES (8, 'y')"})j", "db-window"), "null");
  EXPECT_EQ(h.ok("sql_transaction",
                 R"j({"sqls":["INSERT INTO t VALUES (9, 'z')","DELETE FROM t WHERE a = 7"]})j", "db-window"),
            "null");
  EXPECT_EQ(h.call("sql_select", R"({"sql":"SELECT a FROM t ORDER BY a"})", "db-window").bytes(),
            (Bytes{19, 2, 19, 1, 10, 8, 0, 0, 0, 0, 0, 0, 0, 19, 1, 10, 9, 0, 0, 0, 0, 0, 0, 0}));
}

// Counts asked for: null entries are not checked, the first count that differs rolls everything back and is
// named; a malformed list is refused before anything runs.
TEST(DatabaseCommands, TransactionHoldsEachCountToTheOneExpected) {
  Harness h;
  const auto path =
      make_database(h, "c.db", "CREATE TABLE t(a PRIMARY KEY, b); INSERT INTO t VALUES (1, 'x'), (2, 'x');");
  ASSERT_EQ(h.ok("connect", connect_args(path), "w"), "null");
  const auto rows = [&] {
    return h.call("sql_select", R"({"sql":"SELECT a, b FROM t ORDER BY a"})", "w").bytes();
  };
  const Bytes before = rows();

  EXPECT_EQ(h.ok("sql_transaction",
                 R"j({"sqls":["INSERT INTO t VALUES (3, 'y')","UPDATE t SET b = 'z' WHERE b = 'x'"],
                      "expected":[1,1]})j",
                 "w"),
            R"({"index":1,"affected":2})");
  EXPECT_EQ(rows(), before);
  const std::string refused = "invalid args `expected` for command `sql_transaction`: ";
  EXPECT_EQ(h.error("sql_transaction", R"({"sqls":["DELETE FROM t"],"expected":[1,1]})", "w"),
            refused + "expected a list of one row count or null per text");
  EXPECT_EQ(h.error("sql_transaction", R"({"sqls":["DELETE FROM t"],"expected":[-1]})", "w"),
            refused + "a row count is a whole number");
  EXPECT_EQ(rows(), before);

  EXPECT_EQ(h.ok("sql_transaction",
                 R"j({"sqls":["UPDATE t SET b = 'z' WHERE b = 'x'","DELETE FROM t WHERE a = 1"],
                      "expected":[null,1]})j",
                 "w"),
            "null");
  EXPECT_EQ(h.call("sql_select", R"({"sql":"SELECT group_concat(a || b) FROM t"})", "w").bytes(),
            (Bytes{19, 1, 19, 1, 13, 2, '2', 'z'}));
}

TEST(DatabaseCommands, ConnectionsBelongToTheirWindow) {
  Harness h;
  const auto path = make_database(h, "b.db", "CREATE TABLE t(a);");
  EXPECT_EQ(h.error("sql_query", R"({"sql":"SELECT 1"})", "w1"), "Database not connected");
  ASSERT_EQ(h.ok("connect", connect_args(path), "w1"), "null");
  EXPECT_EQ(h.error("sql_select", R"({"sql":"SELECT 1"})", "w2"), "Database not connected");
  // Engine failures answer the engine's text; the connection stays.
  EXPECT_NE(h.error("sql_execute", R"({"sql":"SELECT * FROM missing"})", "w1").find("no such table: missing"),
            std::string::npos);
  EXPECT_EQ(h.ok("close", "{}", "w1"), "null");
  EXPECT_EQ(h.error("sql_query", R"({"sql":"SELECT 1"})", "w1"), "Database not connected");
  EXPECT_EQ(h.ok("close", "{}", "never-connected"), "null");

  // A failed connect leaves no entry.
  EXPECT_NE(h.error("connect", connect_args((h.folder.path() / "no/such/dir.db").string()), "w3"), "");
  EXPECT_EQ(h.error("sql_query", R"({"sql":"SELECT 1"})", "w3"), "Database not connected");
}

TEST(DatabaseCommands, TestOpensAndDropsItsOwnConnection) {
  Harness h;
  const auto path = make_database(h, "c.db", "CREATE TABLE t(a);");
  const auto version = h.ok("test", connect_args(path), "w");
  EXPECT_NE(version.find("3."), std::string::npos) << version;
  EXPECT_EQ(h.error("sql_query", R"({"sql":"SELECT 1"})", "w"), "Database not connected");
}

// A MySQL-family connect waits on a thread of its own, never on the blocking pool: with more connects to
// servers that never greet than the pool has threads, every one of them reaches its server, and a SQLite
// test and a test-data export beside them are answered while all of them still wait.
TEST(DatabaseCommands, SilentMySqlServersHoldNoPoolThread) {
  using mysql::testing::Greeting;
  using mysql::testing::GreetingServer;
  Harness h;  // a pool of two
  constexpr int kSilent = 2 + 2;
  std::vector<std::unique_ptr<GreetingServer>> servers;
  int answered = 0;         // on the main thread
  bool collecting = false;  // the calls beside them are answered: the last connect's answer ends the loop
  for (int i = 0; i < kSilent; ++i) {
    servers.push_back(std::make_unique<GreetingServer>(Greeting::None));
    const auto args =
        R"({"config":{"type":"MariaDB","options":{"host":"127.0.0.1","port":)" +
        std::to_string(servers.back()->port) +
        R"(,"user":"qx","password":"qx","database":null,"readonly":false,"initial":null,)"
        R"("tls":{"mode":"Disabled","config":{"cert":null,"key":null,"ca":null}},"proxy":null}}})";
    ASSERT_TRUE(h.router->invoke(Call{"test", payload_from_body(args), "silent"}, [&](Reply) {
      h.main.post([&] {
        if (++answered == kSilent && collecting) h.main.stop();
      });
    }));
  }
  // Each connect reaches its server at once; a connect queued behind the pool would wait for another's
  // 30 s time-out first.
  int reached = 0;
  for (auto& s : servers) reached += s->accepted(std::chrono::seconds(20)) ? 1 : 0;
  EXPECT_EQ(reached, kSilent);

  const auto path = make_database(h, "beside.db", "CREATE TABLE t(a);");
  const auto version = h.ok("test", connect_args(path), "w");
  EXPECT_NE(version.find("3."), std::string::npos) << version;
  const auto exported = (h.folder.path() / "rows.sql").string();
  EXPECT_EQ(h.ok("sql_export_batch_insert",
                 R"({"path":)" + nlohmann::json(exported).dump() +
                     R"(,"options":{"entry":"t","count":3,"columns":[{"name":"a","values":[{"type":"Custom",)"
                     R"("options":{"value":"v","raw":false}}]}]}})"),
            "null");
  h.main.poll();
  EXPECT_EQ(answered, 0) << "a silent connect ended before the calls beside it were answered";

  for (auto& s : servers) s->hang_up();
  collecting = true;
  if (answered < kSilent) h.main.run();
  EXPECT_EQ(answered, kSilent);
}

// The encoded rows of a query document: after the rows array's header, up to the "rows_affected" key.
Bytes rows_part(const Bytes& document) {
  Bytes key;
  text(key, "rows");
  auto at = std::search(document.begin(), document.end(), key.begin(), key.end()) + key.size();
  at += *at == 19 ? 2 : *at == 20 ? 3 : 5;
  key.clear();
  text(key, "rows_affected");
  return {at, std::search(at, document.end(), key.begin(), key.end())};
}

// A statement still running sends its first rows to the calling window before its reply; a quick one does
// not.
TEST(DatabaseCommands, FirstRowsOfARunningQueryComeAsAnEvent) {
  Harness h;
  const auto path = make_database(h, "f.db", "CREATE TABLE t(a);");
  ASSERT_EQ(h.ok("connect", connect_args(path), "db-window"), "null");
  EXPECT_EQ(h.call("sql_query", R"({"sql":"SELECT 1","firstRows":3})", "db-window").bytes().size() > 0, true);
  EXPECT_TRUE(h.windows.calls().empty());

  // Each row counts a few hundred thousand others: the rows come one by one, well after the statement began.
  const char* slow =
      R"({"sql":"WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 20) SELECT n, )"
      R"((WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300000) )"
      R"(SELECT count(*) FROM c WHERE x > n) AS k FROM r","firstRows":7})";
  const Bytes reply = h.call("sql_query", slow, "db-window").bytes();
  const auto calls = h.windows.calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::string head = R"(emit_to db-window sql-query-first-rows {"id":7,"document":")";
  ASSERT_TRUE(calls[0].starts_with(head)) << calls[0];
  const auto document = base64_decode(calls[0].substr(head.size(), calls[0].size() - head.size() - 2));
  ASSERT_TRUE(document);
  const Bytes first = rows_part(*document), all = rows_part(reply);
  EXPECT_FALSE(first.empty());
  EXPECT_LT(first.size(), all.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), all.begin()));
}

}  // namespace
}  // namespace qx::commands
