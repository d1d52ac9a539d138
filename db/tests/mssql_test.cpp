// The SQL Server adapter against the fake server of tds/tests.

#include "db/mssql/mssql.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <future>

#include "db/connect.h"
#include "db/dispatch.h"
#include "db/mssql/value.h"
#include "db/result_names.h"
#include "db/testing/error_text.h"
#include "net/testing/cert_factory.h"
#include "result/encode.h"
#include "result/error.h"
#include "result/testing/first_rows_gate.h"
#include "support/trust.h"
#include "tds/testing/fake_server.h"
#include "tds/testing/tokens.h"
#include "testing/temp_folder.h"

namespace qx::db {
namespace {

using namespace tds::testing;
using settings::ConnectionConfig;
using settings::ConnectionKind;

// Each test gets a fresh fake server, data folder, certificate and runtime, so scripts, logins and
// pinned certificates do not carry over from one test to the next. The members are built in the
// order they are declared, before the constructor body runs, so the body can use the folder and
// the certificate. They are destroyed in reverse: the runtime goes before the server its clients
// talk to.
class MsSql : public ::testing::Test {
 protected:
  MsSql() {
    // The fake's certificate is trusted in this test's own data folder, as after the user's answer.
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    FakeTdsServer::Options o;
    o.certificate_pem = pem.certificate;
    o.key_pem = pem.key;
    server = std::make_unique<FakeTdsServer>(o);
    server->trust_in(mssql_known_certs_file(), "127.0.0.1");
    // The reply counts 4 rows but carries no result set, so a test can tell whether that count
    // shows up in a result.
    server->script("UPDATE t SET a = 1", {done(0x10, 4)});
    server->script("SET NOCOUNT ON; bad initial", {failure(208, "Invalid object name 'bad'.")});
  }

  // Reads the port from the running server, so it must not be called once a test has reset the
  // server.
  settings::MsSqlConfig record(std::optional<std::string> initial = {}) {
    settings::MsSqlConfig r;
    r.host = "127.0.0.1";
    r.port = server->port();
    r.auth.value = settings::MsSqlAuthConfig::SqlServer{"sa", "Fake#Passw0rd"};
    r.database = "shop";
    r.initial = std::move(initial);
    return r;
  }
  // Blocks until the login and the initial statement, if one is given, are done. A failure of
  // either is thrown here, so tests that expect one call mssql_connect themselves.
  MsSqlPtr open(std::optional<std::string> initial = {}) {
    auto c = mssql_client_config(record(std::move(initial)));
    return rt.block_on(mssql_connect(std::move(c.settings), std::move(c.initial)));
  }
  template <class T>
  std::string error_of(asio::awaitable<T> task) {
    return testing::error_text(rt, std::move(task));
  }
  // Returns a copy, so a test can go on while the server records more. The login is not among the
  // requests, but an initial statement is.
  std::vector<tds::testing::Request> requests() { return server->requests(); }

  test_support::TempFolder data;
  net::testing::TestCa ca;
  net::testing::PemPair pem = ca.issue("localhost", {"DNS:localhost", "IP:127.0.0.1"});
  std::unique_ptr<FakeTdsServer> server;
  Runtime rt{2, 1};
};

// An empty host and an absent one differ: the empty string is kept, while a missing value becomes
// localhost. An absent port stays absent in the client settings.
TEST(MsSqlConfigTest, HostPortAndAuthentication) {
  settings::MsSqlConfig r;
  r.host = "";
  r.auth.value = settings::MsSqlAuthConfig::Integrated{};
  auto c = mssql_client_config(r);
  EXPECT_EQ(c.settings.host, "");  // an empty host is passed on
  EXPECT_FALSE(c.settings.port);
  EXPECT_TRUE(std::holds_alternative<tds::Integrated>(c.settings.authentication));
  EXPECT_EQ(c.settings.application_name, "Quarnetix");
  EXPECT_EQ(c.settings.encryption, tds::EncryptOn);
  r.host.reset();
  EXPECT_EQ(mssql_client_config(r).settings.host, "localhost");
}

TEST(MsSqlConfigTest, CreateSchemaIsRecognisedInAnyCaseWithoutTrimming) {
  // The last literal is split because the c of "chema" is a hex digit and would otherwise be read
  // as part of the \xbf escape.
  for (const char* yes : {"CREATE SCHEMA s", "create schema s", "CrEaTe ScHeMa s AUTHORIZATION dbo",
                          "create \xc5\xbf"
                          "chema s"})  // long s upper-cases to S
    EXPECT_TRUE(mssql_is_create_schema(yes)) << yes;
  // A leading blank or comment already makes the answer no, and a text shorter than the two key
  // words must be refused too. Such statements then take the ordinary path in execute.
  for (const char* no :
       {" CREATE SCHEMA s", "-- x\nCREATE SCHEMA s", "CREATE SCHEM", "CREATE TABLE s (a int)"})
    EXPECT_FALSE(mssql_is_create_schema(no)) << no;
}

// The expected columns come from the fake's own table of type cases. The first row holds a value
// for each type and the second the nulls, so a case added to the table is checked for name,
// datatype and null without a change here.
TEST_F(MsSql, QueryConvertsEveryTypeOfTheTable) {
  auto c = open();
  QueryResult result = rt.block_on(MsSqlAdapter::query(c, "SELECT * FROM all_types"));
  const auto& cases = type_cases();
  ASSERT_EQ(result.columns.size(), cases.size());
  ASSERT_EQ(result.rows.size(), 2u);
  EXPECT_FALSE(result.rows_affected);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(result.columns[i], (Column{cases[i].column.name, cases[i].datatype}));
    // A case without a null cell has no null to compare in the second row.
    if (!cases[i].null_cell.empty()) {
      EXPECT_EQ(result.rows[1][i], SqlValue()) << cases[i].column.name;
    }
  }
  // Looks a value of the first row up by column name, so the checks below do not depend on the
  // table's order. An unknown name throws instead of reading past the row.
  auto at = [&](const char* name) {
    for (std::size_t i = 0; i < cases.size(); ++i)
      if (cases[i].column.name == name) return result.rows[0][i];
    throw std::logic_error(name);
  };
  auto text = [](const char* s) { return SqlValue(std::string(s)); };
  EXPECT_EQ(at("c_tinyint"), SqlValue(std::uint8_t{255}));
  // Written as the same division the conversion has to give, so that the doubles compare equal:
  // 12345 ten-thousandths are 1.2345.
  EXPECT_EQ(at("c_money"), SqlValue(12345 / 10000.0));
  EXPECT_EQ(at("c_smallmoney"), SqlValue(-2.5));
  EXPECT_EQ(at("c_moneyn"), SqlValue(-1.5));
  EXPECT_EQ(at("c_bit"), SqlValue(true));
  EXPECT_EQ(at("c_real"), SqlValue(1.5f));
  // A datetime counts in 1/300 s, so 37 ticks are 0.123333333 s. The hour has no leading zero.
  EXPECT_EQ(at("c_datetime"), text("2023-03-17 1:00:00.123333333"));
  EXPECT_EQ(at("c_smalldatetime"), text("2023-03-17 1:01:00.0"));
  // The text shows the local time at the offset, not the UTC time of the wire: 04:05:03 UTC plus
  // 5:30 is 9:35:03.
  EXPECT_EQ(at("c_datetimeoffset"), text("2024-03-01 9:35:03.0 +05:30:00"));
  // The first three groups are little-endian on the wire, so the bytes 00 01 02 03 read 03020100.
  // The last two groups keep their byte order.
  EXPECT_EQ(at("c_guid"), text("03020100-0504-0706-0809-0a0b0c0d0e0f"));
  EXPECT_EQ(at("c_decimal"), text("-0.500"));
  EXPECT_EQ(at("c_numeric"), text("7.0"));
  EXPECT_EQ(at("c_varchar"), text("caf\xc3\xa9"));
  EXPECT_EQ(at("c_varbinary"), SqlValue(SqlBytes{1, 2, 0xFF}));
  // A variant gives the plain value inside it, here a 32-bit integer, with no wrapper around it.
  EXPECT_EQ(at("c_variant"), SqlValue(std::int32_t{7}));
}

TEST_F(MsSql, QueryKeepsTheFirstResultSetOnlyAndNeverCountsRows) {
  std::vector<Col> one = {{"n", "\x38"}};
  // Two complete result sets in one reply. The second has another column name and value, so a mix
  // of the two would show.
  server->script("SELECT 1; SELECT 2",
                 {tds::testing::result(one, {{u32(1)}}) + tds::testing::result({{"m", "\x38"}}, {{u32(2)}})});
  auto c = open();
  QueryResult two = rt.block_on(MsSqlAdapter::query(c, "SELECT 1; SELECT 2"));
  EXPECT_EQ(two.columns, (std::vector<Column>{{"n", "int4"}}));
  EXPECT_EQ(two.rows, (RowList{{SqlValue(std::int32_t{1})}}));
  // The fixture scripts this reply with a count of 4, yet rows_affected must stay empty.
  QueryResult update = rt.block_on(MsSqlAdapter::query(c, "UPDATE t SET a = 1"));
  EXPECT_TRUE(update.columns.empty());
  EXPECT_TRUE(update.rows.empty());
  EXPECT_FALSE(update.rows_affected);
  EXPECT_EQ(requests().back().kind, Request::Batch);
}

// The replies are encoded while the packets arrive: however the server cuts its packets and its writes, the
// documents are the bytes the row model gives and the failures the same texts. A malformed reply fails at
// its bad byte, also when the server then sends nothing more.
TEST_F(MsSql, RepliesAreTheSameForEverySplitOfThePackets) {
  // One valid reply is the base of the others: followed by a server error, followed by an unknown
  // token byte, and cut 20 bytes short so that it ends inside a token.
  const std::string rows = type_cases_reply();
  const std::string late_error = rows + failure(208, "Invalid object name 'u'.");
  const std::string garbage = rows + "\x42" + done(0, 0);
  const std::string cut = rows.substr(0, rows.size() - 20);
  server->script("whole", {rows});
  auto c = open();
  // The expected bytes come from the row model: query builds the rows first and the encoders then
  // turn them into documents. The streaming replies below have to match them.
  const QueryResult model = rt.block_on(MsSqlAdapter::query(c, "whole"));
  const ByteBuffer query = encode_query_document(model);
  const ByteBuffer select = encode_select_document(model.rows);
  // The last four bytes of a query document are its duration.
  auto without_duration = [](const ByteBuffer& b) {
    // The duration differs from run to run, so it is left out of the comparison. The select
    // document is compared whole.
    return std::vector<std::uint8_t>(b.begin(), b.end() - 4);
  };

  struct Split {
    std::size_t packet_payload, write_piece;
  };
  // A payload of 1 puts each token byte in a packet of its own, so numbers, lengths and texts are
  // all cut in the middle. The odd sizes move the cuts to other places, and the write pieces cut
  // independently of the packets.
  for (Split split : {Split{1, 0}, Split{7, 3}, Split{3, 5}, Split{0, 1}, Split{509, 13}, Split{4087, 0}}) {
    const std::string at =
        " " + std::to_string(split.packet_payload) + "/" + std::to_string(split.write_piece);
    SCOPED_TRACE(at);
    // Registers the reply and returns the statement that asks for it. The split is part of the
    // name, as in "rows 7/3", so a statement cannot pick up the reply of another split.
    auto script = [&](const std::string& name, const std::string& tokens, bool unfinished = false) {
      server->script(name + at, {tokens, false, split.packet_payload, split.write_piece, unfinished});
      return name + at;
    };
    EXPECT_EQ(without_duration(rt.block_on(MsSqlAdapter::query_reply(c, script("rows", rows)))),
              without_duration(query));
    EXPECT_EQ(rt.block_on(MsSqlAdapter::select_reply(c, script("rows", rows))), select);
    // The rows before the error are complete, but the reply still fails as a whole and no partial
    // document comes back. The same connection is used again after each failure.
    EXPECT_EQ(error_of(MsSqlAdapter::query_reply(c, script("late error", late_error))),
              "Token error: 'Invalid object name 'u'.' on server FAKE on line 1 (code: 208, state: 1, "
              "class: 16)");
    // Sent unfinished: a reader that waited for more packets before looking at the bad byte would
    // hang here.
    EXPECT_EQ(error_of(MsSqlAdapter::select_reply(c, script("garbage", garbage, true))),
              "Protocol error: unknown token 0x42");
    EXPECT_EQ(error_of(MsSqlAdapter::query_reply(c, script("cut", cut))),
              "Protocol error: the reply ends inside a token");
  }
}

// A running query's first rows leave while the rest of the packets is held back; the reply is the same bytes.
TEST_F(MsSql, FirstRowsLeaveBeforeTheRestOfThePackets) {
  // The explicit length of 3 keeps the zero byte of the type description, at which a plain literal
  // would end.
  const std::vector<Col> columns = {{"n", "\x38"},
                                    {"s", std::string("\xE7\x40\x00", 3) + latin1_collation()}};
  std::vector<std::vector<std::string>> rows;
  // The remainder by 10 keeps each text at two characters, so the length prefix of 4 bytes in
  // UTF-16 holds for all 50 rows. Row 49, for example, carries "r9".
  for (std::uint32_t n = 0; n < 50; ++n)
    rows.push_back({u32(n), u16(4) + utf16("r" + std::to_string(n % 10))});
  const std::string tokens = tds::testing::result(columns, rows);
  server->script("plain", {tokens});
  Reply held{tokens};
  // The server stops right after the column descriptions and the first row. The other 49 rows stay
  // back until the gate lets go, so whatever leaves before that comes from the first row alone.
  held.hold_after = colmetadata(columns).size() + row(rows[0]).size();
  result::testing::FirstRowsGate gate;
  // The gate is captured by reference, so "held" may be run only while the gate is alive.
  held.hold = [&gate] { gate.hold(); };
  server->script("held", held);
  auto c = open();
  const ByteBuffer plain = rt.block_on(MsSqlAdapter::query_reply(c, "plain"));
  // This run goes through the dispatch with the gate's callback, while the plain one calls the
  // adapter directly. Both must end in the same document.
  const ByteBuffer with = rt.block_on(database_query_reply(DatabaseConnection(c), "held", gate.first));
  // The last four bytes of a query document are its duration.
  EXPECT_EQ(std::vector<std::uint8_t>(with.begin(), with.end() - 4),
            std::vector<std::uint8_t>(plain.begin(), plain.end() - 4));
  result::testing::expect_first_rows_of(gate, with);
}

// The leading blank in the second text decides its path: the check does not trim, so the statement
// goes out as an RPC although it creates a schema too.
TEST_F(MsSql, ExecuteSendsCreateSchemaAsABatchAndTheRestThroughSpExecutesql) {
  server->script("create schema s", {done(0, 0)});
  server->script(" CREATE SCHEMA s", {done(0, 0)});
  auto c = open();
  rt.block_on(MsSqlAdapter::execute(c, "create schema s"));
  rt.block_on(MsSqlAdapter::execute(c, " CREATE SCHEMA s"));
  rt.block_on(MsSqlAdapter::execute(c, "UPDATE t SET a = 1"));
  auto r = requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].kind, Request::Batch);
  EXPECT_EQ(r[1].kind, Request::Rpc);
  EXPECT_EQ(r[2].kind, Request::Rpc);
}

TEST_F(MsSql, ALostConnectionIsReportedAndTheNextStatementRunsOnANewClient) {
  server->script("SET NOCOUNT ON;", {done(0, 0)});
  // The empty reply with the flag set drops the connection instead of answering.
  server->script("kill", {"", true});
  auto c = open("SET NOCOUNT ON;");
  EXPECT_TRUE(error_of(MsSqlAdapter::query(c, "kill"))
                  .starts_with("An error occured during the attempt of performing I/O: "));
  // The failed statement itself reopens the session before it reports its error, so the second
  // login is there before another statement is sent. The lost statement is not run again, as it
  // may already have taken effect.
  EXPECT_EQ(server->login_count(), 2);  // reopened at once
  EXPECT_EQ(rt.block_on(MsSqlAdapter::select(c, "SELECT @@VERSION;")),
            (RowList{{SqlValue(std::string("Fake TDS Server 16.0"))}}));
  int initials = 0;
  // Adds one for each request whose text is the initial statement.
  for (const auto& r : requests()) initials += r.text == "SET NOCOUNT ON;";
  EXPECT_EQ(initials, 2);  // run again on the new client
  // A server error keeps the client.
  EXPECT_EQ(error_of(MsSqlAdapter::query(c, "SELEC 1")),
            "Token error: 'Incorrect syntax near 'SELEC 1'.' on server FAKE on line 1 (code: 102, "
            "state: 1, "
            "class: 15)");
  EXPECT_EQ(server->login_count(), 2);
}

TEST_F(MsSql, AFailedReopeningIsReportedAndRetriedByTheNextStatement) {
  auto c = open();
  server.reset();  // gone: the session ends and nothing listens any more
  // The first statement finds its session gone and the reopening refused, and the second tries to
  // open again. Both report the refusal, so a failed reopening leaves the connection usable for a
  // later attempt.
  for (const char* sql : {"SELECT 1", "SELECT 2"}) {
    std::string error = error_of(MsSqlAdapter::query(c, sql));
    EXPECT_EQ(error, "An error occured during the attempt of performing I/O: Connection refused") << sql;
  }
}

// TCP, PRELOGIN, TLS and the login share the connect time-out: a server that never answers fails there.
TEST_F(MsSql, ASilentServerFailsAtTheConnectTimeOut) {
  // The port is left at 0, so the system picks a free one at bind, and getsockname reads it back
  // for the client.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);  // connections complete in the backlog and are never answered
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  auto c = mssql_client_config(record());
  // Replaces the fake's port with that of the silent listener; the address stays 127.0.0.1.
  c.settings.port = ntohs(address.sin_port);
  // Short, so that the test ends quickly.
  c.settings.connect_timeout = std::chrono::milliseconds(200);
  EXPECT_EQ(error_of(mssql_connect(c.settings, c.initial)),
            "An error occured during the attempt of performing I/O: timed out");
  ::close(listener);
}

TEST_F(MsSql, ClosingTheConnectionEndsARequestInFlight) {
  server->script("WAITFOR DELAY '01:00'", {.tokens = "", .silent = true});
  auto c = open();
  // Shared between the test and the completion callback, so the promise lives as long as either of
  // them needs it.
  auto promise = std::make_shared<std::promise<std::string>>();
  auto waiting = promise->get_future();
  // Spawned rather than blocked on, because this thread has to close the connection while the
  // request is waiting. The callback turns either outcome into a text, so a missing error shows up
  // as "(no error)".
  rt.spawn(MsSqlAdapter::query(c, "WAITFOR DELAY '01:00'"), [promise](std::exception_ptr e, auto&&...) {
    try {
      if (e) std::rethrow_exception(e);
      promise->set_value("(no error)");
    } catch (const std::exception& error) {
      promise->set_value(error.what());
    }
  });
  // Closing before the server has the request would test a statement that was never in flight.
  ASSERT_TRUE(server->wait_requests(1));
  MsSqlAdapter::close(*c);
  const std::string closed =
      "An error occured during the attempt of performing I/O: the connection was closed";
  EXPECT_EQ(waiting.get(), closed);
  // Closing on purpose is final: a later statement gets the same error at once, unlike after a
  // lost connection, where the adapter logs in again.
  EXPECT_EQ(error_of(MsSqlAdapter::query(c, "SELECT 1")), closed);
  EXPECT_EQ(server->login_count(), 1);  // not reopened
}

// The login itself succeeds here, but the server's error for the initial statement reaches the
// caller as its own text and no connection is returned.
TEST_F(MsSql, AFailingInitialFailsTheConnect) {
  auto c = mssql_client_config(record("SET NOCOUNT ON; bad initial"));
  EXPECT_EQ(error_of(mssql_connect(c.settings, c.initial)),
            "Token error: 'Invalid object name 'bad'.' on server FAKE on line 1 (code: 208, state: 1, "
            "class: 16)");
}

TEST_F(MsSql, TransactionsWrapTheJoinedTextsAndRollBackOnFailure) {
  // The fake finds a reply by the exact text, so these keys spell out how the statements are
  // joined: with a semicolon and a line break, into one batch.
  server->script("INSERT INTO t VALUES (1);\nINSERT INTO t VALUES (2)", {done(0x10, 1) + done(0x10, 1)});
  server->script("INSERT INTO t VALUES (1);\nINSERT INTO u VALUES (2)",
                 {done(0x10, 1) + failure(208, "Invalid object name 'u'.")});
  auto c = open();
  rt.block_on(MsSqlAdapter::transaction(c, {"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)"}));
  EXPECT_EQ(error_of(MsSqlAdapter::transaction(c, {"INSERT INTO t VALUES (1)", "INSERT INTO u VALUES (2)"})),
            "Token error: 'Invalid object name 'u'.' on server FAKE on line 1 (code: 208, state: 1, "
            "class: 16)");
  std::vector<std::string> texts;
  for (const auto& r : requests()) texts.push_back(r.text);
  // A failed batch is followed by a rollback instead of a commit. The rollback tests @@TRANCOUNT
  // because the server may already have ended the transaction on its own, and a bare ROLLBACK
  // would then fail.
  EXPECT_EQ(texts, (std::vector<std::string>{"BEGIN TRANSACTION",
                                             "INSERT INTO t VALUES (1);\nINSERT INTO t VALUES (2)",
                                             "COMMIT TRANSACTION", "BEGIN TRANSACTION",
                                             "INSERT INTO t VALUES (1);\nINSERT INTO u VALUES (2)",
                                             "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"}));
  // The batch has to carry the descriptor of the transaction opened by the BEGIN before it.
  EXPECT_EQ(requests()[1].transaction, 0x0700000000000001ull);
}

// The counted set is one batch inside the transaction: each text, then its ROWCOUNT_BIG() tested against the
// count expected of it (none where none is). The fake answers the batch as a server would: no rows when every
// count held, else the failed test's one row, after which the client rolls back. No real SQL Server checks
// here that the batch text behaves so.
TEST_F(MsSql, CountedTransactionsTestEachCountInTheBatchAndRollBackOnAMismatch) {
  const std::vector<std::string> sqls = {"UPDATE t SET v = 1 WHERE id = 1;", "DELETE FROM t WHERE id = 2;",
                                         "INSERT INTO t VALUES (3)"};
  const ExpectedCounts expected = {1, std::nullopt, 1};
  const std::string batch = mssql_counted_batch(sqls, expected);
  // The count is saved first because the next statement changes ROWCOUNT_BIG(). RETURN leaves the
  // batch, so the texts after a mismatch do not run. The DELETE has no expected count and gets no
  // test, yet the INSERT still reports index 2, its place in the list. The INSERT lacks a
  // semicolon and gets one on its own line, where a closing line comment could not swallow it.
  EXPECT_EQ(batch,
            "DECLARE @qx_n bigint;\n"
            "UPDATE t SET v = 1 WHERE id = 1;\nSET @qx_n = ROWCOUNT_BIG(); IF @qx_n <> 1 BEGIN SELECT 0 AS "
            "qx_index, @qx_n AS qx_affected; RETURN; END;\n"
            "DELETE FROM t WHERE id = 2;\n\n"
            "INSERT INTO t VALUES (3)\n;\nSET @qx_n = ROWCOUNT_BIG(); IF @qx_n <> 1 BEGIN SELECT 2 AS "
            "qx_index, @qx_n AS qx_affected; RETURN; END;\n");
  auto c = open();
  // Counts and no result set mean that the tests held. The DELETE's count of 0 does not matter, as
  // none was expected of it.
  server->script(batch, {done(0x10, 1) + done(0x10, 0) + done(0x10, 1)});
  EXPECT_EQ(rt.block_on(MsSqlAdapter::counted_transaction(c, sqls, expected)), std::nullopt);

  const std::vector<std::string> gone = {"UPDATE t SET v = 2 WHERE id = 9;"};
  const std::string refused = mssql_counted_batch(gone, {1});
  // The UPDATE touches no row where 1 was expected, so the batch answers with index 0 and count 0.
  server->script(refused,
                 {done(0x10, 0) + tds::testing::result({{"qx_index", std::string(1, '\x38')},
                                                        {"qx_affected", std::string(1, '\x7F')}},
                                                       {{tds::testing::u32(0), tds::testing::u64(0)}})});
  // A mismatch comes back as a value and not as an exception, but the transaction is rolled back
  // all the same.
  auto mismatch = rt.block_on(MsSqlAdapter::counted_transaction(c, gone, {1}));
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->index, 0u);
  EXPECT_EQ(mismatch->affected, 0u);

  std::vector<std::string> texts;
  for (const auto& r : requests()) texts.push_back(r.text);
  EXPECT_EQ(texts,
            (std::vector<std::string>{"BEGIN TRANSACTION", batch, "COMMIT TRANSACTION", "BEGIN TRANSACTION",
                                      refused, "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"}));
}

TEST_F(MsSql, ConnectAndTestThroughTheKindTable) {
  auto host_dot = record();
  host_dot.host = ".";
  // "." is localhost, whose certificate nobody has trusted yet: the question passes through unchanged.
  try {
    // Must throw the question before any login. Another kind of exception is not caught and fails
    // the test.
    rt.block_on(database_connect(rt, ConnectionConfig::make<ConnectionKind::MSSQL>(host_dot)));
    ADD_FAILURE() << "connected without asking";
  } catch (const TrustQuestion& q) {
    EXPECT_EQ(q.host(), "localhost");
    EXPECT_FALSE(q.previous());
    // The answer is matched by the question's id. Once it is accepted, the same record connects
    // below without asking.
    EXPECT_TRUE(answer_trust_question(q.id(), true));
  }
  auto c = rt.block_on(database_connect(rt, ConnectionConfig::make<ConnectionKind::MSSQL>(host_dot)));
  EXPECT_TRUE(c.holds<MsSqlConnection>());
  // The first recorded login is that of the second attempt, and it carries the resolved name
  // rather than the ".".
  EXPECT_EQ(server->logins().at(0).server_name, "localhost");
  EXPECT_EQ(rt.block_on(database_select(c, "SELECT @@VERSION;")),
            (RowList{{SqlValue(std::string("Fake TDS Server 16.0"))}}));
  EXPECT_EQ(rt.block_on(database_test(rt, ConnectionConfig::make<ConnectionKind::MSSQL>(record()))),
            "Fake TDS Server 16.0");
  auto wrong = record();
  wrong.auth.value = settings::MsSqlAuthConfig::SqlServer{"sa", "not-the-password"};
  std::string error = error_of(database_test(rt, ConnectionConfig::make<ConnectionKind::MSSQL>(wrong)));
  EXPECT_EQ(error,
            "Token error: 'Login failed for user 'sa'.' on server FAKE on line 1 (code: 18456, "
            "state: 1, class: 14)");
  EXPECT_EQ(error.find("not-the-password"), std::string::npos);
}

}  // namespace
}  // namespace qx::db
