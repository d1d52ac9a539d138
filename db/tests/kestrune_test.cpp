// Kestrune connections against the test server on 127.0.0.1: connect, the initial text, results, the
// reconnect rule, serialised exchanges and the close request.

#include "db/kestrune/kestrune.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "db/connect.h"
#include "db/dispatch.h"
#include "db/result_names.h"
#include "db/testing/error_text.h"
#include "kestrune/error.h"
#include "kestrune/testing/server/server.h"
#include "result/error.h"
#include "result/testing/first_rows_gate.h"
#include "testing/temp_folder.h"

namespace qx::db {
namespace {

using kestrune::Bytes;
using kestrune::RequestTag;
using kestrune::testing::ReceivedRequest;
using kestrune::testing::ServerOptions;
using kestrune::testing::TestServer;
using settings::ConnectionConfig;
using settings::ConnectionKind;
using testing::kind_and_text;

class KestruneTest : public ::testing::Test {
 protected:
  settings::KestruneConfig settings_for(const TestServer& server) {
    settings::KestruneConfig c;
    c.host = "127.0.0.1";
    c.port = server.port();
    c.path = (dir_.path() / "k.db").string();
    c.password = "secret";
    return c;
  }
  static ConnectionConfig as_config(settings::KestruneConfig c) {
    return ConnectionConfig::make<ConnectionKind::Kestrune>(std::move(c));
  }
  static ServerOptions options() {
    ServerOptions o;
    o.password = "secret";
    return o;
  }
  KestrunePtr open(const settings::KestruneConfig& c) { return rt_.block_on(kestrune_open(rt_, c)); }

  // Starts `task` without waiting for it.
  template <class T>
  std::future<T> start(asio::awaitable<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    rt_.spawn(std::move(task), [promise](std::exception_ptr e, auto... value) {
      if (e)
        promise->set_exception(e);
      else
        promise->set_value(std::move(value)...);
    });
    return future;
  }

  // Releases `c` on an io thread, as a command task does when it ends.
  void release_in_task(KestrunePtr c) {
    auto drop = [](KestrunePtr) -> asio::awaitable<void> { co_return; };
    rt_.block_on(drop(std::move(c)));
  }

  static std::string failure(std::future<void>& f) {
    try {
      f.get();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no error)";
  }

  qx::test_support::TempFolder dir_;
  Runtime rt_{2, 2};
};

TEST_F(KestruneTest, ReadOnlyPicksTheOpenFlags) {
  TestServer server(options());
  auto c = settings_for(server);
  open(c);
  c.readonly = true;
  open(c);
  EXPECT_EQ(server.open_flags(), (std::vector<std::uint32_t>{0x8046, 0x8041}));
}

TEST_F(KestruneTest, InitialTextRunsOnConnectAndItsFailureEndsIt) {
  TestServer server(options());
  auto c = settings_for(server);
  open(c);  // absent: nothing sent
  c.initial = "";
  open(c);  // present but empty: still sent
  c.initial = "CREATE TABLE t(x); INSERT INTO t VALUES (1)";
  open(c);
  EXPECT_EQ(server.requests(),
            (std::vector<ReceivedRequest>{{RequestTag::Execute, {""}}, {RequestTag::Execute, {*c.initial}}}));
  c.initial = "BAD";
  EXPECT_EQ(kind_and_text([&] { open(c); }), "Kestrune: Response: near \"BAD\": syntax error");
}

TEST_F(KestruneTest, TransportAndHandshakeFailures) {
  settings::KestruneConfig c;
  c.host = "127.0.0.1";
  {
    TestServer gone;
    c.port = gone.port();
  }
  EXPECT_EQ(kind_and_text([&] { open(c); }), "Io: IO error: Connection refused");

  ServerOptions silent = options();
  silent.silent = true;
  TestServer server(silent);
  c = settings_for(server);
  EXPECT_EQ(kind_and_text([&] { rt_.block_on(kestrune_open(rt_, c, std::chrono::milliseconds(200))); }),
            "Kestrune: IO Error: timed out");
}

TEST_F(KestruneTest, QueryResultsAndTheirConversion) {
  TestServer server(options());
  auto c = open(settings_for(server));
  auto result = rt_.block_on(KestruneAdapter::query(
      c, "SELECT 1 AS a, 'x' AS b UNION ALL SELECT -2, x'01' UNION ALL SELECT 3.5, NULL"));
  EXPECT_EQ(result.columns, (std::vector<Column>{{"a", ""}, {"b", ""}}));
  EXPECT_EQ(
      result.rows,
      (RowList{{std::int64_t{1}, std::string("x")}, {std::int64_t{-2}, SqlBytes{1}}, {3.5, SqlValue()}}));
  EXPECT_EQ(result.rows_affected, std::optional<std::uint64_t>(0));

  // The low 32 bits of the server's duration; rows_affected present also without rows.
  Bytes reply = {0, 0, 0, 7};
  reply.insert(reply.end(), {0x85, 0x80, 0x80, 0x80, 0x10});  // 2^32 + 5
  server.script_reply(reply);
  auto empty = rt_.block_on(KestruneAdapter::query(c, "SELECT 1"));
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.rows_affected, std::optional<std::uint64_t>(7));
  EXPECT_EQ(empty.duration, 5u);

  // A text that is not UTF-8 fails the query but not the connection.
  EXPECT_EQ(kind_and_text([&] { rt_.block_on(KestruneAdapter::query(c, "SELECT CAST(x'ff' AS TEXT)")); }),
            "Kestrune: Only UTF-8 'TEXT' value is supported");
  // So do a server error and a count mismatch, which leave the stream in step.
  EXPECT_EQ(kind_and_text([&] { rt_.block_on(KestruneAdapter::select(c, "SELEC")); }),
            "Kestrune: Response: near \"SELEC\": syntax error");
  server.script_reply({0, 3, 1, 'a', 0, 1, 'b', 0, 1, 'c', 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(kind_and_text([&] { rt_.block_on(KestruneAdapter::select(c, "SELECT 1")); }),
            "Kestrune: Invalid query values length: values 7, columns 3");
  EXPECT_EQ(rt_.block_on(KestruneAdapter::select(c, "SELECT 2")), (RowList{{std::int64_t{2}}}));
  EXPECT_EQ(server.connections(), 1u);
}

// The replies encoded while the values are read hold what the row model would encode.
TEST_F(KestruneTest, RepliesEncodedWhileReadMatchTheRowModel) {
  TestServer server(options());
  auto c = open(settings_for(server));
  const std::string sql =
      "SELECT 1 AS a, 'x' AS b, NULL AS n UNION ALL SELECT -2, x'01', 2.5 UNION ALL SELECT 3, '', x''";
  auto expected = rt_.block_on(KestruneAdapter::query(c, sql));
  auto reply = rt_.block_on(database_query_reply(DatabaseConnection(c), sql));
  expected.duration = reply.data()[reply.size() - 4];  // the server's own time, which may differ by a tick
  auto document = encode_query_document(expected);
  EXPECT_EQ(std::vector<std::uint8_t>(reply.data(), reply.data() + reply.size()),
            std::vector<std::uint8_t>(document.data(), document.data() + document.size()));
  auto rows = rt_.block_on(database_select_reply(DatabaseConnection(c), sql));
  auto rows_document = encode_select_document(expected.rows);
  EXPECT_EQ(std::vector<std::uint8_t>(rows.data(), rows.data() + rows.size()),
            std::vector<std::uint8_t>(rows_document.data(), rows_document.data() + rows_document.size()));

  // A text that is not UTF-8 fails the reply; the rest of the result set was still read.
  EXPECT_EQ(
      kind_and_text([&] {
        rt_.block_on(database_query_reply(DatabaseConnection(c), "SELECT CAST(x'ff' AS TEXT), 'after'"));
      }),
      "Kestrune: Only UTF-8 'TEXT' value is supported");
  EXPECT_EQ(rt_.block_on(KestruneAdapter::select(c, "SELECT 4")), (RowList{{std::int64_t{4}}}));
  EXPECT_EQ(server.connections(), 1u);
}

// A running query's first rows leave while the rest of its values is held back; the reply is the same bytes.
TEST_F(KestruneTest, FirstRowsLeaveBeforeTheRestOfTheValues) {
  result::testing::FirstRowsGate gate;
  ServerOptions o = options();
  o.hold = [&gate] { gate.hold(); };
  TestServer server(o);
  auto c = open(settings_for(server));
  // About 2.5 MB of values: three pieces of the server's.
  const std::string sql =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 20000) "
      "SELECT x, printf('%0100d', x) AS t FROM c";
  const ByteBuffer with = rt_.block_on(database_query_reply(DatabaseConnection(c), sql, gate.first));
  const ByteBuffer plain = rt_.block_on(KestruneAdapter::query_reply(c, sql));
  // The last four bytes are the server's own time.
  EXPECT_EQ(std::vector<std::uint8_t>(with.begin(), with.end() - 4),
            std::vector<std::uint8_t>(plain.begin(), plain.end() - 4));
  result::testing::expect_first_rows_of(gate, with);
}

TEST_F(KestruneTest, TransactionIsOneBatch) {
  TestServer server(options());
  auto c = open(settings_for(server));
  rt_.block_on(KestruneAdapter::transaction(c, {"CREATE TABLE t(x)", "INSERT INTO t VALUES (1)"}));
  rt_.block_on(KestruneAdapter::transaction(c, {}));
  EXPECT_EQ(kind_and_text([&] {
              rt_.block_on(KestruneAdapter::transaction(c, {"INSERT INTO t VALUES (2)", "NOPE"}));
            }),
            "Kestrune: Response: near \"NOPE\": syntax error");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0],
            (ReceivedRequest{RequestTag::Batch, {"CREATE TABLE t(x)", "INSERT INTO t VALUES (1)"}}));
  EXPECT_EQ(requests[1], (ReceivedRequest{RequestTag::Batch, {}}));
  EXPECT_EQ(requests[2], (ReceivedRequest{RequestTag::Batch, {"INSERT INTO t VALUES (2)", "NOPE"}}));
  // Nothing is added around the texts: the one before the failure stays.
  EXPECT_EQ(rt_.block_on(KestruneAdapter::select(c, "SELECT count(*) FROM t")), (RowList{{std::int64_t{2}}}));
}

// Each text's count comes in its own reply inside the transaction: a text that changed no row rolls back the
// ones before it; a set whose counts all hold is committed; a failing text rolls back and is reported.
TEST_F(KestruneTest, CountedTransactionHoldsEachTextToItsCount) {
  TestServer server(options());
  auto c = open(settings_for(server));
  rt_.block_on(KestruneAdapter::execute(c, "CREATE TABLE t(id INTEGER PRIMARY KEY, v)"));
  rt_.block_on(KestruneAdapter::execute(c, "INSERT INTO t VALUES (1, 'a'), (2, 'b')"));
  auto values = [&] { return rt_.block_on(KestruneAdapter::select(c, "SELECT v FROM t ORDER BY id")); };
  const std::vector<std::string> sqls = {"UPDATE t SET v = 'x' WHERE id = 1", "DELETE FROM t WHERE id = 3"};
  auto refused = rt_.block_on(KestruneAdapter::counted_transaction(c, sqls, {1, 1}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->index, 1u);
  EXPECT_EQ(refused->affected, 0u);
  EXPECT_EQ(values(), (RowList{{std::string("a")}, {std::string("b")}}));
  EXPECT_EQ(rt_.block_on(KestruneAdapter::counted_transaction(c, sqls, {1, std::nullopt})), std::nullopt);
  EXPECT_EQ(values(), (RowList{{std::string("x")}, {std::string("b")}}));
  EXPECT_EQ(kind_and_text([&] {
              rt_.block_on(KestruneAdapter::counted_transaction(
                  c, {"UPDATE t SET v = 'y' WHERE id = 2", "NOPE"}, {1, 1}));
            }),
            "Kestrune: Response: near \"NOPE\": syntax error");
  EXPECT_EQ(values(), (RowList{{std::string("x")}, {std::string("b")}}));
}

// After a restart the first request fails, one reconnect runs the initial text again, the next succeeds.
TEST_F(KestruneTest, RestartReconnectsOnceAndRerunsInitial) {
  TestServer server(options());
  auto settings = settings_for(server);
  settings.initial = "CREATE TABLE IF NOT EXISTS t(x)";
  auto c = open(settings);
  server.stop();
  server.start();
  // A burst: three requests queued behind one another all meet the lost connection and fail; together they
  // start one reconnect.
  auto gate = rt_.block_on(c->client->mutex.lock());
  std::vector<std::future<void>> burst;
  for (int i = 0; i < 3; ++i) burst.push_back(start(KestruneAdapter::execute(c, "INSERT INTO t VALUES (1)")));
  while (c->client->mutex.waiting() < 3) std::this_thread::yield();
  gate.unlock();
  for (auto& f : burst) {
    std::string text = failure(f);
    EXPECT_TRUE(text == "IO Error: unexpected end of file" ||
                text.starts_with("IO Error: Connection reset") || text.starts_with("IO Error: Broken pipe"))
        << text;
  }
  ASSERT_TRUE(server.wait_requests(2));  // the reconnect's initial text
  rt_.block_on(KestruneAdapter::execute(c, "INSERT INTO t VALUES (2)"));
  EXPECT_EQ(server.connections(), 2u);
  auto requests = server.requests();
  EXPECT_EQ(requests[1], (ReceivedRequest{RequestTag::Execute, {*settings.initial}}));
  EXPECT_EQ(requests.back(), (ReceivedRequest{RequestTag::Execute, {"INSERT INTO t VALUES (2)"}}));
  EXPECT_FALSE(c->reconnecting->load());
}

// A reply the client cannot read to its end leaves the stream out of step: it is dropped and replaced.
TEST_F(KestruneTest, OutOfStepStreamIsReplaced) {
  TestServer server(options());
  auto settings = settings_for(server);
  settings.initial = "SELECT 1";
  auto c = open(settings);
  server.script_reply({7, 1, 2, 3});  // an unknown status, then bytes a next reply would start with
  EXPECT_EQ(kind_and_text([&] { rt_.block_on(KestruneAdapter::execute(c, "SELECT 2")); }),
            "Kestrune: Unknown Status: 7");
  ASSERT_TRUE(server.wait_requests(3));
  EXPECT_EQ(rt_.block_on(KestruneAdapter::select(c, "SELECT 3")), (RowList{{std::int64_t{3}}}));
  EXPECT_EQ(server.connections(), 2u);
}

TEST_F(KestruneTest, ExchangesNeverInterleave) {
  TestServer server(options());
  auto c = open(settings_for(server));
  auto slow = start(KestruneAdapter::query(c, "SELECT sleep_ms(300), 'slow'"));
  auto quick = start(KestruneAdapter::query(c, "SELECT 'quick'"));
  EXPECT_EQ(slow.get().rows, (RowList{{std::int64_t{1}, std::string("slow")}}));
  EXPECT_EQ(quick.get().rows, (RowList{{std::string("quick")}}));
}

TEST_F(KestruneTest, LastHolderSendsOneCloseRequest) {
  TestServer server(options());
  auto c = open(settings_for(server));
  auto other = c;
  release_in_task(std::move(c));
  // Still open for the other holder (a close request would have ended the server's side).
  EXPECT_EQ(rt_.block_on(KestruneAdapter::select(other, "SELECT 1")), (RowList{{std::int64_t{1}}}));
  EXPECT_EQ(server.close_requests(), 0u);
  release_in_task(std::move(other));
  ASSERT_TRUE(server.wait_close_requests(1));
  EXPECT_EQ(server.close_requests(), 1u);
}

TEST_F(KestruneTest, ConnectionTestThroughTheCore) {
  TestServer server(options());
  auto version = rt_.block_on(database_test(rt_, as_config(settings_for(server))));
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->starts_with("SQLite version: 3.")) << *version;
  ASSERT_TRUE(server.wait_close_requests(1));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].texts, std::vector<std::string>{"SELECT * FROM sqlite_master LIMIT 0;"});

  auto conn = rt_.block_on(database_connect(rt_, as_config(settings_for(server))));
  rt_.block_on(database_execute(conn, "CREATE TABLE t(x TEXT)"));
  rt_.block_on(database_transaction(conn, {"INSERT INTO t VALUES ('a')"}));
  auto result = rt_.block_on(database_query(conn, "SELECT x FROM t"));
  EXPECT_EQ(result.columns, (std::vector<Column>{{"x", "TEXT"}}));
  EXPECT_EQ(result.rows, (RowList{{std::string("a")}}));
}

}  // namespace
}  // namespace qx::db
