// ClickHouse, Databend, Trino, Presto and BigQuery connections through the core's operations, against fake
// servers: the connection test, error wrapping, the lock that keeps one connection's statements in order, and
// the transaction way of each kind.
#include "db/engines/http_engines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "db/connect.h"
#include "db/dispatch.h"
#include "db/engines/bigquery.h"
#include "db/testing/counted_apply.h"
#include "db/testing/error_text.h"
#include "engines/testing/fake_bigquery.h"
#include "engines/testing/fake_server.h"

namespace qx::db {
namespace {

using settings::ConnectionConfig;
using settings::ConnectionKind;
using testing::counted_apply_answer;
using testing::CountedApplyCase;
using testing::kind_and_text;

// Drives each HTTP engine's connection through the core's connect, test, select, execute and
// transaction calls, and checks both the results and the requests the fake server recorded. Each
// engine has a fixture whose handlers choose their answer from the SQL text, the user header, the
// session object or a flag the test has set. The list of recorded requests keeps growing during a
// test, so the tests that share a connection between cases note its size first and compare only
// what came after. Transactions differ by engine: Trino and Presto carry an id in headers,
// Databend a state in the session object, while ClickHouse and BigQuery just run the texts in
// order.
class HttpEngines : public ::testing::Test {
 protected:
  // Declared before the server, so it is destroyed after it.
  Runtime rt{2, 2};
  engines::testing::FakeEngine server;
};

class ClickHouseConnectionTest : public HttpEngines {
 protected:
  void SetUp() override {
    // The recorded() wrapper keeps each request for seen() and last(). The handler runs on the
    // server's threads, not on the test's, which is why the counters it changes are atomic.
    server.server().Post("/", server.recorded([this](const httplib::Request& req, httplib::Response& res) {
      const int now = ++running;
      int seen = busiest.load();
      // Raises busiest to this request's count unless another thread already stored as much. A
      // failed exchange reloads seen: if a thread with now = 2 stored first, the one with now = 1
      // reads 2 and leaves the loop.
      while (now > seen && !busiest.compare_exchange_weak(seen, now)) {
      }
      // Holds the request inside the count long enough for a second one to overlap it. Without the
      // wait, statements that wrongly ran side by side could still be counted one by one.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Counted down before the branches below, since several of them return early and would
      // otherwise leave the count too high.
      --running;
      // A user whose profile pins the setting, or constrains it, and a server without the setting refuse
      // any change to it.
      const std::string user = req.get_header_value("X-ClickHouse-User");
      // Only a request that carries the setting is refused. The same user's statements without it
      // get the normal answer, which lets a connection go on after its probe was refused.
      if (auto refusal = refusals.find(user); refusal != refusals.end() && req.has_param("readonly")) {
        res.status = refusal->second.status;
        // Only the "constrained" user's answer has the code in a header; for the others the code
        // stands in the body alone, as plain text or inside JSON.
        if (!refusal->second.code.empty())
          res.set_header("X-ClickHouse-Exception-Code", refusal->second.code);
        res.set_content(refusal->second.body, refusal->second.type);
        return;
      }
      // A server that is briefly unavailable, or behind a proxy that is, fails the first request that
      // carries the setting.
      if (auto failure = failures.find(user);
          failure != failures.end() && req.has_param("readonly") && passing_failures.fetch_sub(1) > 0) {
        // With passing_failures at 1, the first matching request reads 1 and fails, and the next
        // reads 0 and falls through to the normal answer. The count is touched only after the user
        // and the setting matched, so other requests do not use it up.
        res.status = failure->second.status;
        res.set_content(failure->second.body, failure->second.type);
        return;
      }
      // Any text containing "fail" is answered with a JSON exception, so a test picks the failing
      // statement by its wording alone.
      if (req.body.find("fail") != std::string::npos) {
        res.status = 500;
        res.set_content(R"({"exception":"Code: 62. boom"})", "application/json");
        return;
      }
      // The same single row answers every other text, so a select that went through has exactly
      // one row whatever it asked for.
      res.set_content(R"({"meta":[{"name":"v","type":"String"}],"data":[["ClickHouse version: 24.1"]]})",
                      "application/json");
    }));
    // Started once the route is in place; config() then reads the port the server listens on.
    server.start();
  }
  // The user name doubles as the key into refusals and failures, so choosing a user chooses how
  // the server treats the read-only setting. "default" is in neither map.
  ConnectionConfig config(std::string user = "default", bool readonly = false) {
    settings::ClickHouseConfig c;
    c.host = "127.0.0.1";
    c.port = static_cast<std::uint16_t>(server.port());
    c.user = std::move(user);
    c.readonly = readonly;
    return ConnectionConfig::make<ConnectionKind::ClickHouse>(c);
  }
  // Filled by position in the maps below; an entry that leaves out the last field has an empty
  // code, and then no header is sent.
  struct Answer {
    int status;
    std::string body;
    std::string type;
    std::string code;  // the exception code header, when sent
  };
  // Keyed by user name. These answers are permanent: every request of that user with the setting
  // gets one, unlike the failures below, which pass.
  const std::map<std::string, Answer> refusals = {
      {"pinned",
       {500, "Code: 164. DB::Exception: Cannot modify 'readonly' setting in readonly mode. (READONLY)",
        "text/plain"}},
      {"constrained",
       {500,
        "Code: 452. DB::Exception: Setting readonly shouldn't be less than 1. (SETTING_CONSTRAINT_VIOLATION)",
        "text/plain", "452"}},
      {"constrained-json",
       {500, R"({"exception":"Code: 452. DB::Exception: Setting readonly is constrained."})",
        "application/json"}},
      {"without-setting",
       {404, "Code: 115. DB::Exception: Unknown setting readonly. (UNKNOWN_SETTING)", "text/plain"}},
  };
  const std::map<std::string, Answer> failures = {
      {"flaky", {503, "Service Unavailable", "text/plain"}},
      {"proxied",
       {502, "<html><body><h1>502 Bad Gateway</h1><p>upstream said: Code: 452</p></body></html>",
        "text/html"}},
  };
  // busiest only grows and holds the most requests that were ever inside the handler at once;
  // passing_failures is how many more requests with the setting are to fail.
  std::atomic<int> running{0}, busiest{0}, passing_failures{1};
};

TEST_F(ClickHouseConnectionTest, TestsQueriesAndWrapsErrors) {
  EXPECT_EQ(rt.block_on(database_test(rt, config())), "ClickHouse version: 24.1");
  EXPECT_EQ(server.last().body, "SELECT concat('ClickHouse version: ', version());");
  EXPECT_EQ(server.last().param("database"), "default");
  // The user name travels in a header, and a line break cannot stand in a header value, so the
  // connect itself fails instead of a later statement.
  EXPECT_EQ(kind_and_text([&] { rt.block_on(database_connect(rt, config("a\nb"))); }),
            "ClickHouse: Invalid Header Value");
  auto c = rt.block_on(database_connect(rt, config()));
  // The error text is built from the engine's name, the HTTP status line and the "exception" field
  // of the JSON body, without the JSON around it.
  EXPECT_EQ(kind_and_text([&] { rt.block_on(database_execute(c, "fail")); }),
            "ClickHouse: Error: HTTP Status: 500 Internal Server Error, Message: Code: 62. boom");
  // Run on the connection whose last statement failed: a failure must leave it usable, with its
  // lock free again.
  auto rows = rt.block_on(database_select(c, "SELECT 1"));
  EXPECT_EQ(rows, (RowList{{SqlValue(std::string("ClickHouse version: 24.1"))}}));
}

// A read-only connection's statements carry the server's read-only setting once a probe found it taken; a
// server that refuses it gets none, and the connection still runs statements.
TEST_F(ClickHouseConnectionTest, ReadOnlyStatementsCarryTheServersReadOnlySetting) {
  // A read-only case lists three bodies, the probe "SELECT 1" and then the two statements; the
  // writable one lists two, because no probe is sent.
  struct Case {
    std::string user;
    bool readonly;
    std::vector<std::string> bodies;  // what the server receives for two statements
    bool carried;                     // whether the statements carry readonly=2
  } cases[] = {
      {"default", true, {"SELECT 1", "SELECT wipe()", "SELECT 2"}, true},
      {"pinned", true, {"SELECT 1", "SELECT wipe()", "SELECT 2"}, false},
      {"constrained", true, {"SELECT 1", "SELECT wipe()", "SELECT 2"}, false},
      {"constrained-json", true, {"SELECT 1", "SELECT wipe()", "SELECT 2"}, false},
      {"without-setting", true, {"SELECT 1", "SELECT wipe()", "SELECT 2"}, false},
      {"default", false, {"SELECT wipe()", "SELECT 2"}, false},
  };
  for (const auto& k : cases) {
    auto c = rt.block_on(database_connect(rt, config(k.user, k.readonly)));
    // Taken after the connect, so the probe counted below belongs to the first select and not to
    // connecting. The second select sends no probe of its own, whether the setting was taken or
    // refused.
    const std::size_t before = server.seen().size();
    EXPECT_EQ(rt.block_on(database_select(c, "SELECT wipe()")).size(), 1u) << k.user;
    EXPECT_EQ(rt.block_on(database_select(c, "SELECT 2")).size(), 1u) << k.user;
    auto seen = server.seen();
    // An assertion that stops the test, because the loop below indexes seen by the expected number
    // of requests and would read past the end if one were missing.
    ASSERT_EQ(seen.size(), before + k.bodies.size()) << k.user;
    for (std::size_t i = 0; i < k.bodies.size(); ++i) {
      const auto& request = seen[before + i];
      EXPECT_EQ(request.body, k.bodies[i]) << k.user;
      const bool probe = k.readonly && i == 0;
      // The probe stands outside the session and always asks; the statements ask once it was taken.
      EXPECT_EQ(request.has_param("session_id"), !probe) << k.user << " " << i;
      // For "pinned" the probe has the setting and both statements lack it; for "default" with
      // readonly on, all three requests have it; with readonly off, neither statement does.
      EXPECT_EQ(request.has_param("readonly"), probe || k.carried) << k.user << " " << i;
      if (request.has_param("readonly")) {
        EXPECT_EQ(request.param("readonly"), "2");
      }
    }
  }
}

// Only the server's refusal of the setting turns it off: a probe that fails otherwise fails its statement,
// and the next statement probes again.
TEST_F(ClickHouseConnectionTest, AProbeThatFailsOtherwiseIsAskedAgain) {
  const std::pair<std::string, std::string> cases[] = {
      {"flaky", "ClickHouse: Error: HTTP Status: 503 Service Unavailable"},
      // A code named in a proxy's page is not the server's refusal.
      {"proxied", "ClickHouse: Error: HTTP Status: 502 Bad Gateway"},
  };
  for (const auto& [user, error] : cases) {
    // Refilled for each case because the one before used it up: its four requests all carried the
    // setting and took the count from 1 down to -3.
    passing_failures = 1;
    auto c = rt.block_on(database_connect(rt, config(user, true)));
    const std::size_t before = server.seen().size();
    // The probe fails, so the statement is never sent and the caller sees the probe's error. For
    // the plain text and HTML bodies used here the message is the status line alone.
    EXPECT_EQ(kind_and_text([&] { rt.block_on(database_select(c, "SELECT 1")); }), error);
    EXPECT_EQ(rt.block_on(database_select(c, "SELECT 2")).size(), 1u) << user;
    EXPECT_EQ(rt.block_on(database_select(c, "SELECT 3")).size(), 1u) << user;
    auto seen = server.seen();
    // Four requests for three selects: the failed probe, the probe repeated by the second select,
    // then "SELECT 2" and "SELECT 3". The third select does not probe again.
    ASSERT_EQ(seen.size(), before + 4) << user;
    const std::string bodies[] = {"SELECT 1", "SELECT 1", "SELECT 2",
                                  "SELECT 3"};  // probe, probe, two statements
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(seen[before + i].body, bodies[i]) << user << " " << i;
      EXPECT_EQ(seen[before + i].has_param("session_id"), i >= 2) << user << " " << i;
      EXPECT_EQ(seen[before + i].param("readonly"), "2") << user << " " << i;
    }
  }
}

TEST_F(ClickHouseConnectionTest, OneConnectionRunsOneStatementAtATime) {
  auto c = rt.block_on(database_connect(rt, config()));
  // Six queries are started on the runtime without waiting, so they compete for the one
  // connection. The futures keep their results and rethrow any error on get().
  std::vector<std::future<QueryResult>> runs;
  for (int i = 0; i < 6; ++i)
    runs.push_back(asio::co_spawn(rt.executor(), database_query(c, "SELECT 1"), asio::use_future));
  // Waits for all six before busiest is read; an earlier reading could miss an overlap among the
  // last ones.
  for (auto& r : runs) EXPECT_EQ(r.get().rows.size(), 1u);
  EXPECT_EQ(busiest.load(), 1);
}

TEST_F(ClickHouseConnectionTest, TransactionRunsTheTextsUntilTheFirstFailure) {
  auto c = rt.block_on(database_connect(rt, config()));
  const std::size_t before = server.seen().size();
  EXPECT_EQ(kind_and_text([&] {
              rt.block_on(database_transaction(c, {"a", "fail", "c"}));
            }),
            "ClickHouse: Error: HTTP Status: 500 Internal Server Error, Message: Code: 62. boom");
  auto seen = server.seen();
  // Two requests, "a" and "fail": nothing opens a transaction, nothing rolls back, and "c" is not
  // sent. What "a" did therefore stays done.
  ASSERT_EQ(seen.size(), before + 2);
  EXPECT_EQ(seen.back().body, "fail");
}

// Plays a Trino or Presto coordinator whose reply depends on the text and on the flags below. It
// keeps no transaction itself: the id goes out in a response header, and statements() shows
// whether the client sent it back.
class TrinoConnectionTest : public HttpEngines {
 protected:
  void SetUp() override {
    auto handler = server.recorded([this](const httplib::Request& req, httplib::Response& res) {
      // The statement handler and the page handler may run on different threads and both use
      // pages.
      std::lock_guard lock(mutex);
      // The order of the branches matters. "UPDATE ends" must come before the "UPDATE " prefix,
      // which pastes everything after its seven characters into the JSON as a number: "UPDATE 2"
      // gives updateCount 2, but "ends" would give broken JSON.
      const std::string& sql = req.body;
      const std::string version = R"({"columns":[{"name":"v","type":"varchar"}],"data":[["V"]],"stats":{}})";
      if (sql == "START TRANSACTION" && refuse_begin) {
        res.set_content(R"({"error":{"errorName":"NOT_SUPPORTED","errorCode":13,"errorType":"USER_ERROR",)"
                        R"("message":"transactions are off"},"stats":{}})",
                        "application/json");
        return;
      } else if (sql == "START TRANSACTION") {
        // Without this header the reply still reports success, through the default answer at the
        // end, so only the missing id tells the client that no transaction was opened.
        if (!begin_ignored) res.set_header(prefix + "Started-Transaction-Id", "tx1");
      } else if (sql == "UPDATE ends") {
        // A statement after which the server holds no transaction any more.
        res.set_header(prefix + "Clear-Transaction-Id", "true");
        res.set_content(R"({"updateCount":1,"stats":{}})", "application/json");
        return;
      } else if (sql.starts_with("UPDATE ")) {
        // "UPDATE n" changes n rows; "UPDATE none" answers no count.
        res.set_content(sql == "UPDATE none" ? R"({"stats":{}})"
                                             : R"({"updateCount":)" + sql.substr(7) + R"(,"stats":{}})",
                        "application/json");
        return;
      } else if (sql == "INSERT INTO hive.t VALUES (1)") {
        // A catalog that writes only outside a transaction refuses the text; the transaction stays to be
        // rolled back.
        res.set_content(R"({"error":{"errorName":"NOT_SUPPORTED","errorCode":13,"errorType":"USER_ERROR",)"
                        R"("message":"Catalog only supports writes using autocommit: hive"},"stats":{}})",
                        "application/json");
        return;
      } else if (sql == "COMMIT" || sql == "ROLLBACK") {
        // Set before the failure check, so a ROLLBACK that is answered with an error clears the id
        // as well.
        res.set_header(prefix + "Clear-Transaction-Id", "true");
        if (sql == "ROLLBACK" && fail_rollback) {
          res.status = 500;
          res.set_content("no rollback", "text/plain");
          return;
        }
      } else if (sql.find("fail") != std::string::npos) {
        res.set_content(R"({"error":{"errorName":"E","errorCode":1,"errorType":"USER_ERROR","message":"m"},)"
                        R"("stats":{}})",
                        "application/json");
        return;
      } else if (sql.find("nodes") != std::string::npos && no_nodes) {
        // Tested before the version branch, because Presto's version query contains both "nodes"
        // and "version". Columns without rows stand for a query that succeeded but found nothing.
        res.set_content(R"({"columns":[{"name":"v","type":"varchar"}],"data":[],"stats":{}})",
                        "application/json");
        return;
      } else if (sql.find("version") != std::string::npos) {
        res.set_content(version, "application/json");
        return;
      } else if (sql.starts_with("pages")) {
        // Copies the script chosen by the exact text, so running the same text again starts from
        // page 0. Only one paged statement can be under way at a time, and an unknown "pages" text
        // makes at() throw.
        pages = paged.at(sql);
        return serve_page(res, 0);
      }
      // Everything else, such as INSERT, COMMIT and a START TRANSACTION that was accepted, reports
      // one changed row.
      res.set_content(R"({"updateCount":1,"stats":{}})", "application/json");
    });
    server.server().Post("/v1/statement", handler);
    // Serves the pages after the first by the number in the path. It is not wrapped in recorded(),
    // so fetching pages adds nothing to statements().
    server.server().Get(R"(/v1/statement/p/(\d+))",
                        [this](const httplib::Request& req, httplib::Response& res) {
                          std::lock_guard lock(mutex);
                          serve_page(res, std::stoul(req.matches[1]));
                        });
    server.start();
  }
  // One template serves both kinds, as their settings records have the same fields here.
  template <ConnectionKind K, class Record>
  ConnectionConfig config() {
    Record c;
    c.host = "127.0.0.1";
    c.port = static_cast<std::uint16_t>(server.port());
    c.user = "alice";
    return ConnectionConfig::make<K>(c);
  }
  // Writes each request as its text and the transaction id it carried, such as "INSERT 1|tx1". The
  // header is looked up under the current prefix, so requests sent under another prefix are not
  // read correctly.
  std::vector<std::string> statements() {
    std::vector<std::string> out;
    for (const auto& r : server.seen()) out.push_back(r.body + "|" + r.header(prefix + "Transaction-Id"));
    return out;
  }
  // Page i of the statement's scripted pages, naming page i + 1 unless it is the last.
  void serve_page(httplib::Response& res, std::size_t i) {
    // The caller must hold the mutex, which is not taken again here. Each fragment ends with its
    // own comma because "stats" follows it; an empty fragment also gives valid JSON.
    std::string body = "{" + pages.at(i) + R"("stats":{"elapsedTimeMillis":7})";
    // With four pages, page 0 links to /p/1 and page 3 has no link, which tells the client that
    // the result is complete.
    if (i + 1 < pages.size())
      body += R"(,"nextUri":"http://127.0.0.1:)" + std::to_string(server.port()) + "/v1/statement/p/" +
              std::to_string(i + 1) + '"';
    res.set_content(body + "}", "application/json");
  }
  std::map<std::string, std::vector<std::string>> paged;
  std::vector<std::string> pages;
  std::mutex mutex;
  // Must match the kind under test before its first transaction, as the handler names its headers
  // with it and statements() reads them with it.
  std::string prefix = "X-Trino-";
  bool fail_rollback = false;
  bool no_nodes = false;
  bool refuse_begin = false;
  bool begin_ignored = false;  // START TRANSACTION answered without a transaction id
};

TEST_F(TrinoConnectionTest, TransactionCarriesItsIdAndRollsBackAfterAFailure) {
  auto c = rt.block_on(database_connect(rt, config<ConnectionKind::Trino, settings::TrinoConfig>()));
  // The semicolon at the end of the first text is gone when it reaches the server. START
  // TRANSACTION itself is sent with the id NONE, and the texts and COMMIT with the id it brought
  // back.
  rt.block_on(database_transaction(c, {"INSERT 1;", "INSERT 2"}));
  EXPECT_EQ(statements(), (std::vector<std::string>{"START TRANSACTION|NONE", "INSERT 1|tx1", "INSERT 2|tx1",
                                                    "COMMIT|tx1"}));
  EXPECT_EQ(kind_and_text([&] {
              rt.block_on(database_transaction(c, {"fail", "never"}));
            }),
            "Trino: E: m (USER_ERROR)");
  // The failed text is followed by a rollback under the same id, yet the caller still gets the
  // error of the text.
  EXPECT_EQ(statements().back(), "ROLLBACK|tx1");
  fail_rollback = true;
  // When the rollback fails too, its error is the one reported, in place of the statement's.
  EXPECT_EQ(kind_and_text([&] { rt.block_on(database_transaction(c, {"fail"})); }),
            "Trino: HTTP Status: 500 Internal Server Error, Body: no rollback");
}

// Trino and Presto carry the transaction in the id the server starts and clears; each text's updateCount is
// its count.
TEST_F(TrinoConnectionTest, CountedApplies) {
  for (const std::string family : {"Trino", "Presto"}) {
    prefix = "X-" + family + "-";
    auto c =
        family == "Trino"
            ? rt.block_on(database_connect(rt, config<ConnectionKind::Trino, settings::TrinoConfig>()))
            : rt.block_on(database_connect(rt, config<ConnectionKind::Presto, settings::PrestoConfig>()));
    // "mismatch at 1: 2" counts from zero and means that the second text changed 2 rows, while
    // "statement 1" in the messages counts from one. When the server ends the transaction, neither
    // a further text nor a ROLLBACK is sent, since nothing is left to roll back. The case with an
    // open transaction stands last because nothing closes it afterwards.
    const CountedApplyCase cases[] = {
        {"applied",
         {"UPDATE 1", "UPDATE 1;"},
         {1, 1},
         "applied",
         {"START TRANSACTION|NONE", "UPDATE 1|tx1", "UPDATE 1|tx1", "COMMIT|tx1"}},
        {"mismatch rolled back",
         {"UPDATE 1", "UPDATE 2", "UPDATE 1"},
         {1, 1, 1},
         "mismatch at 1: 2",
         {"START TRANSACTION|NONE", "UPDATE 1|tx1", "UPDATE 2|tx1", "ROLLBACK|tx1"}},
        {"no count given",
         {"UPDATE none"},
         {1},
         family + ": The server gave no row count for statement 1; the set was rolled back",
         {"START TRANSACTION|NONE", "UPDATE none|tx1", "ROLLBACK|tx1"}},
        {"catalog refuses writes in a transaction",
         {"INSERT INTO hive.t VALUES (1)"},
         {1},
         family + ": NOT_SUPPORTED: Catalog only supports writes using autocommit: hive (USER_ERROR)",
         {"START TRANSACTION|NONE", "INSERT INTO hive.t VALUES (1)|tx1", "ROLLBACK|tx1"}},
        {"the server ends the transaction",
         {"UPDATE 1", "UPDATE ends", "UPDATE 1"},
         {1, 1, 1},
         family +
             ": The server ended the transaction at statement 2; what ran up to it may have been applied "
             "unchecked",
         {"START TRANSACTION|NONE", "UPDATE 1|tx1", "UPDATE ends|tx1"}},
        {"transaction refused",
         {"UPDATE 1"},
         {1},
         family +
             ": The server refused the transaction; nothing was applied: NOT_SUPPORTED: transactions are off "
             "(USER_ERROR)",
         {"START TRANSACTION|NONE"},
         [this] { refuse_begin = true; }},
        {"no transaction opened",
         {"UPDATE 1"},
         {1},
         family + ": The server opened no transaction; nothing was applied",
         {"START TRANSACTION|NONE"},
         [this] { begin_ignored = true; }},
        {"the user's transaction open",
         {"UPDATE 1"},
         {1},
         family + ": The session has a transaction open; end it before applying. Nothing was applied",
         {},
         [&] { rt.block_on(database_execute(c, "START TRANSACTION")); }},
    };
    for (const auto& k : cases) {
      refuse_begin = begin_ignored = false;
      k.arrange();
      // Taken after arrange(), so a START TRANSACTION sent there is not counted; the last case can
      // then show that the apply itself sent nothing.
      const std::size_t before = statements().size();
      EXPECT_EQ(counted_apply_answer(rt, c, k), k.answer) << family << ": " << k.name;
      const auto all = statements();
      EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
                k.sent)
          << family << ": " << k.name;
    }
  }
}

// The replies encoded page by page, as each page arrives, hold what the row model of the whole result
// encodes.
TEST_F(TrinoConnectionTest, RepliesEncodedPageByPageMatchTheRowModel) {
  const std::string columns = R"("columns":[{"name":"b","type":"varbinary"},{"name":"N","type":"BIGINT"}],)";
  // Four pages that give three rows: the first page's row comes before any columns and is dropped,
  // the second brings two rows, the third only a count, and the fourth one row whose extra cell
  // has no column.
  paged["pages"] = {R"("data":[["dropped: no columns yet"]],)", columns + R"("data":[["AQID",1],[null,-2]],)",
                    R"("updateCount":4,)", R"("data":[["",3,"beyond the columns"]],)"};
  paged["pages without rows"] = {columns, ""};
  // The bad value is on the second page, so the error comes up after a row of the first was
  // already read. Its two characters are no complete Base64 group.
  paged["pages with bad base64"] = {columns + R"("data":[["AQID",1]],)", R"("data":[["AQ",2]],)"};
  auto c = rt.block_on(database_connect(rt, config<ConnectionKind::Trino, settings::TrinoConfig>()));
  // Covers rows over several pages, columns without rows, and a count without columns.
  for (const std::string sql : {"pages", "pages without rows", "INSERT 1"}) {
    const QueryResult expected = rt.block_on(database_query(c, sql));
    // Compares the encoded bytes, so a difference in layout fails as well as a difference in
    // values.
    EXPECT_EQ(rt.block_on(database_query_reply(c, sql)).to_vector(),
              encode_query_document(expected).to_vector())
        << sql;
    EXPECT_EQ(rt.block_on(database_select_reply(c, sql)).to_vector(),
              encode_select_document(expected.rows).to_vector())
        << sql;
  }
  EXPECT_EQ(rt.block_on(database_query(c, "pages")).rows.size(), 3u);
  EXPECT_EQ(kind_and_text([&] { rt.block_on(database_query_reply(c, "pages with bad base64")); }),
            "Trino: Base64 decode error: invalid Base64 text");
  EXPECT_EQ(kind_and_text([&] { rt.block_on(database_select_reply(c, "fail")); }),
            "Trino: E: m (USER_ERROR)");
}

TEST_F(TrinoConnectionTest, VersionTestsOfBothKinds) {
  EXPECT_EQ(rt.block_on(database_test(rt, config<ConnectionKind::Trino, settings::TrinoConfig>())), "V");
  EXPECT_EQ(server.last().body, "SELECT concat('Trino version: ', version())");
  prefix = "X-Presto-";
  EXPECT_EQ(rt.block_on(database_test(rt, config<ConnectionKind::Presto, settings::PrestoConfig>())), "V");
  // Presto's version is read from its table of nodes and not from version(), so unlike Trino's it
  // can come back without a row.
  EXPECT_EQ(server.last().body,
            "SELECT concat('Presto version: ', node_version) FROM system.runtime.nodes LIMIT 1");
  EXPECT_EQ(server.last().header("X-Presto-Session"), "offset_clause_enabled=true");
  // An empty node list makes the test fail with an IO error about the missing result, not with an
  // engine error.
  no_nodes = true;
  EXPECT_EQ(kind_and_text([&] {
              rt.block_on(database_test(rt, config<ConnectionKind::Presto, settings::PrestoConfig>()));
            }),
            "Io: IO error: Received no result of type 'String'");
  auto c = rt.block_on(database_connect(rt, config<ConnectionKind::Presto, settings::PrestoConfig>()));
  EXPECT_EQ(kind_and_text([&] { rt.block_on(database_execute(c, "fail")); }), "Presto: E: m (USER_ERROR)");
}

class DatabendConnectionTest : public HttpEngines {
 protected:
  // The server keeps a transaction in the session object it answers with, which the client sends back with
  // its next statement: "txn_state" is "Active" after BEGIN, "Fail" once a statement in it fails, and
  // "AutoCommit" after COMMIT or ROLLBACK. "UPDATE n" affects n rows ("UPDATE none" gives no count).
  void SetUp() override {
    server.server().Post(
        "/v1/query", server.recorded([this](const httplib::Request& req, httplib::Response& res) {
          const auto body = nlohmann::json::parse(req.body);
          const std::string sql = body.at("sql");
          // A request without a session starts from an empty object, which counts as "AutoCommit".
          // Other fields the client sent are kept and returned unchanged.
          nlohmann::json session = body.value("session", nlohmann::json::object());
          const std::string state = session.value("txn_state", "AutoCommit");
          // An error that is not empty decides the form of the reply below; affect is a ready
          // piece of JSON with its own leading comma, or nothing.
          std::string error;
          std::string affect;
          if (sql == "BEGIN" && refuse_begin) {
            error = R"({"code":1002,"message":"transactions are not enabled"})";
          } else if (sql == "BEGIN") {
            // The reply says "Succeeded" either way, so the client can learn only from the
            // returned session whether a transaction is open.
            if (!begin_ignored) session["txn_state"] = "Active";
          } else if (sql == "COMMIT" || sql == "ROLLBACK") {
            // A failed rollback leaves the state as it was, so the session still counts as being
            // in its transaction.
            if (fail_rollback && sql == "ROLLBACK")
              error = R"({"code":2,"message":"no rollback"})";
            else
              session["txn_state"] = "AutoCommit";
          } else if (sql.find("fail") != std::string::npos) {
            error = R"({"code":1065,"message":"no such table"})";
            // Outside a transaction a failure changes nothing in the session.
            if (state == "Active") session["txn_state"] = "Fail";
          } else if (sql == "UPDATE ends") {
            // A statement after which the server holds no transaction any more.
            session["txn_state"] = "AutoCommit";
            affect = R"(,"affect":{"count":1})";
          } else if (sql.starts_with("UPDATE ") && sql != "UPDATE none") {
            // "UPDATE 0" gives a count of 0, which is a count all the same; "UPDATE none" leaves
            // the field out altogether.
            affect = R"(,"affect":{"count":)" + sql.substr(7) + "}";
          }
          // Both forms go out with HTTP status 200, so a failure shows only in the "state" and
          // "error" fields.
          res.set_content(!error.empty()
                              ? R"({"state":"Failed","data":[],"stats":{"running_time_ms":1},"session":)" +
                                    session.dump() + R"(,"error":)" + error + "}"
                              : R"({"state":"Succeeded","schema":[{"name":"v","type":"String"}],)"
                                R"("data":[["8.0.1"]],"stats":{"running_time_ms":1},"session":)" +
                                    session.dump() + affect + "}",
                          "application/json");
        }));
    server.start();
  }
  ConnectionConfig config() {
    settings::DatabendConfig c;
    c.host = "127.0.0.1";
    c.port = static_cast<std::uint16_t>(server.port());
    return ConnectionConfig::make<ConnectionKind::Databend>(c);
  }
  // The request body begins with {"sql":" which is 8 characters long, so the text runs from there
  // to the next quote. This holds while "sql" is the first field and the test texts contain no
  // quotes.
  std::vector<std::string> statements() {
    std::vector<std::string> out;
    for (const auto& r : server.seen()) out.push_back(r.body.substr(8, r.body.find('"', 8) - 8));
    return out;
  }
  bool fail_rollback = false;
  bool refuse_begin = false;
  bool begin_ignored = false;  // a server without transactions: BEGIN answered, the session unchanged
};

TEST_F(DatabendConnectionTest, TestsAndRunsTransactions) {
  EXPECT_EQ(rt.block_on(database_test(rt, config())), "8.0.1");
  EXPECT_EQ(server.last().header("Authorization"), "Basic cm9vdDo=");  // root, no password
  auto c = rt.block_on(database_connect(rt, config()));
  rt.block_on(database_transaction(c, {"a", "b"}));
  EXPECT_EQ(kind_and_text([&] {
              rt.block_on(database_transaction(c, {"fail", "never"}));
            }),
            "Databend: Code: 1065, Message: no such table");
  fail_rollback = true;
  // As with Trino, the error of the failed rollback takes the place of the statement's.
  EXPECT_EQ(kind_and_text([&] { rt.block_on(database_transaction(c, {"fail"})); }),
            "Databend: Code: 2, Message: no rollback");
  EXPECT_EQ(statements(), (std::vector<std::string>{"SELECT version();", "BEGIN", "a", "b", "COMMIT", "BEGIN",
                                                    "fail", "ROLLBACK", "BEGIN", "fail", "ROLLBACK"}));
}

// An apply holds each count to the one expected inside the session's transaction, and never reports a
// success the server did not count in a transaction it could roll back.
TEST_F(DatabendConnectionTest, CountedApplies) {
  auto c = rt.block_on(database_connect(rt, config()));
  // An expected count of nullopt accepts a text for which the server gave no count, while an
  // expected 1 turns the same reply into an error and a rollback. "UPDATE 0" is a plain mismatch,
  // reported with its zero-based index and the count.
  const CountedApplyCase cases[] = {
      {"applied", {"UPDATE 1", "UPDATE 1"}, {1, 1}, "applied", {"BEGIN", "UPDATE 1", "UPDATE 1", "COMMIT"}},
      {"no count asked", {"UPDATE none"}, {std::nullopt}, "applied", {"BEGIN", "UPDATE none", "COMMIT"}},
      {"mismatch rolled back",
       {"UPDATE 1", "UPDATE 0", "UPDATE 1"},
       {1, 1, 1},
       "mismatch at 1: 0",
       {"BEGIN", "UPDATE 1", "UPDATE 0", "ROLLBACK"}},
      {"no count given",
       {"UPDATE none"},
       {1},
       "Databend: The server gave no row count for statement 1; the set was rolled back",
       {"BEGIN", "UPDATE none", "ROLLBACK"}},
      {"failed text",
       {"UPDATE 1", "fail"},
       {1, 1},
       "Databend: Code: 1065, Message: no such table",
       {"BEGIN", "UPDATE 1", "fail", "ROLLBACK"}},
      {"the server ends the transaction",
       {"UPDATE 1", "UPDATE ends", "UPDATE 1"},
       {1, 1, 1},
       "Databend: The server ended the transaction at statement 2; what ran up to it may have been applied "
       "unchecked",
       {"BEGIN", "UPDATE 1", "UPDATE ends"}},
      {"transaction refused",
       {"UPDATE 1"},
       {1},
       "Databend: The server refused the transaction; nothing was applied: Code: 1002, Message: transactions "
       "are "
       "not enabled",
       {"BEGIN"},
       [this] { refuse_begin = true; }},
      {"no transaction opened",
       {"UPDATE 1"},
       {1},
       "Databend: The server opened no transaction; nothing was applied",
       {"BEGIN"},
       [this] { begin_ignored = true; }},
      {"the user's transaction open",
       {"UPDATE 1"},
       {1},
       "Databend: The session has a transaction open; end it before applying. Nothing was applied",
       {},
       [&] { rt.block_on(database_execute(c, "BEGIN")); }},
  };
  for (const auto& k : cases) {
    refuse_begin = begin_ignored = false;
    // Brings the shared session back to "AutoCommit" before each case. It runs before the size is
    // taken, so it does not show up among the case's own statements.
    rt.block_on(database_execute(c, "ROLLBACK"));
    k.arrange();
    const std::size_t before = statements().size();
    EXPECT_EQ(counted_apply_answer(rt, c, k), k.answer) << k.name;
    const auto all = statements();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), k.sent)
        << k.name;
  }
}

// Has a fake and a setup of its own, because the BigQuery client takes its endpoints from a global
// setting and not from a host and port in the connection record.
class BigQueryConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { set_bigquery_endpoints(fake.endpoints()); }
  // The endpoints are not part of the fixture, so without this reset they would still name this
  // fake after it is gone.
  void TearDown() override { set_bigquery_endpoints({}); }
  ConnectionConfig config(std::optional<std::string> key) {
    settings::BigQueryConfig c;
    c.project_id = "p1";
    c.auth.value = settings::BigQueryAuth::JsonKey{std::move(key)};
    return ConnectionConfig::make<ConnectionKind::BigQuery>(c);
  }
  // A GET has no body and is listed by its path; any other request is listed by its "query" field,
  // or as an empty text if it has none.
  std::vector<std::string> queries() {
    std::vector<std::string> out;
    for (const auto& r : fake.api_requests())
      out.push_back(r.method == "GET" ? r.path : nlohmann::json::parse(r.body).value("query", ""));
    return out;
  }
  Runtime rt{2, 2};
  engines::testing::FakeBigQuery fake;
};

TEST_F(BigQueryConnectionTest, ConnectsTestsAndRunsTextsWithoutATransaction) {
  EXPECT_EQ(kind_and_text([&] { rt.block_on(database_connect(rt, config(std::nullopt))); }),
            "BigQuery: JSON Key file is required for authentication");
  // The missing key is noticed before any token is asked for.
  EXPECT_EQ(fake.token_fetches.load(), 0);
  fake.answer("POST /bigquery/v2/projects/p1/queries", [](const httplib::Request& req) {
    // Both returns must have the same type for the lambda to compile, hence the explicit
    // std::string around the literal.
    if (req.body.find("fail") != std::string::npos)
      return std::pair{400, std::string(R"({"error":{"code":400,"message":"Unrecognized name: fail"}})")};
    return std::pair{
        200, engines::testing::bigquery_reply(
                 R"("schema":{"fields":[{"name":"one","type":"INT64"}]},"rows":[{"f":[{"v":"1"}]}])")};
  });
  fake.reply(
      "GET /bigquery/v2/projects/p1/datasets", 200,
      R"({"kind":"k","etag":"e","datasets":[{"kind":"k","id":"p1:a","datasetReference":{"datasetId":"a"}}]})");
  // The BigQuery test gives no version text on success, only an empty optional; it sends "SELECT
  // 1;" with a semicolon, which the list at the end tells apart from the select below.
  EXPECT_EQ(rt.block_on(database_test(rt, config(fake.key_text()))), std::nullopt);
  auto c = rt.block_on(database_connect(rt, config(fake.key_text())));
  // The cell arrives as the JSON string "1" and becomes an integer because the schema names the
  // column INT64.
  EXPECT_EQ(rt.block_on(database_select(c, "SELECT 1")), (RowList{{SqlValue(std::int64_t{1})}}));
  // The dataset listing is no SQL: a read-only connection, which judges every text, sends it too.
  auto read_only = c;
  read_only.set_readonly(true);
  // The marker is not sent as a query but answered from the dataset listing, with an empty first
  // column and the dataset's id in the second.
  EXPECT_EQ(rt.block_on(database_select(read_only, std::string(engines::kBigQuerySchemataMarker))),
            (RowList{{SqlValue(std::string()), SqlValue(std::string("a"))}}));
  EXPECT_EQ(kind_and_text([&] {
              rt.block_on(database_transaction(c, {"a", "fail", "never"}));
            }),
            "BigQuery: Unrecognized name: fail");
  // "a" and "fail" have no BEGIN, COMMIT or ROLLBACK around them, and "never" is missing: the
  // texts run one by one up to the first error, and what ran before it is not undone.
  EXPECT_EQ(queries(), (std::vector<std::string>{"SELECT 1;", "SELECT 1", "/bigquery/v2/projects/p1/datasets",
                                                 "a", "fail"}));
}

}  // namespace
}  // namespace qx::db
