// Remote Turso, rqlite, D1, Workers Analytics Engine and R2 SQL connections through the core's operations
// against the services fake: connect and test rows, every SQL operation, the read-only refusals, D1's
// statement-by-statement transaction and the concurrent batch-insert arms.
#include "db/services/http_services.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "db/batch_insert/batch_insert.h"
#include "db/connect.h"
#include "db/dispatch.h"
#include "db/result_names.h"
#include "db/testing/error_text.h"
#include "result/encoding_row_sink.h"
#include "services/testing/sql_services_fake.h"
#include "support/runtime.h"
#include "testdata/statement.h"

namespace qx::db {
namespace {

using settings::ConnectionConfig;
using settings::ConnectionKind;
using testing::kind_and_text;

// Connects each service's client to one fake on 127.0.0.1. The builders below return fresh
// settings that point at it, and a test hands them to the core's operations, whose awaitables run
// to their end in rt.block_on. The services share the fake's one table t, so a test that loops
// over them empties t before each round where it counts rows.
class HttpServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.run("CREATE TABLE t(a INTEGER)");
    fake.start();
    // The Workers Analytics Engine and R2 settings below carry no address, so the environment
    // variable is what leads them to the fake. Turso and D1 get the same origin in their settings.
    origin = "http://127.0.0.1:" + std::to_string(fake.port());
    ::setenv("QX_CLOUDFLARE_API_ORIGIN", origin.c_str(), 1);
  }
  // The environment belongs to the whole process: left set, it would point later tests at a port
  // whose fake is gone.
  void TearDown() override { ::unsetenv("QX_CLOUDFLARE_API_ORIGIN"); }

  // The token is a parameter so that a test can pass one the fake answers with 401.
  ConnectionConfig turso(std::string token = "secret-token") {
    settings::TursoConfig c;
    c.database.value = settings::TursoDatabaseConfig::Remote{origin, std::move(token)};
    // Were it sent, t would be gone and the inserts of the tests below would fail.
    c.initial = "DROP TABLE t";  // never sent on a remote connection
    return ConnectionConfig::make<ConnectionKind::Turso>(c);
  }
  // No user or password is set, to match a fake built without basic credentials.
  ConnectionConfig rqlite() {
    settings::RqliteConfig c;
    c.host = "127.0.0.1";
    c.port = static_cast<std::uint16_t>(fake.port());
    return ConnectionConfig::make<ConnectionKind::Rqlite>(c);
  }
  ConnectionConfig d1() {
    settings::CloudflareD1Config c;
    c.account_id = "acc";
    c.database_id = "db";
    c.api_token = "secret-token";
    c.api_origin = origin;
    return ConnectionConfig::make<ConnectionKind::CloudflareD1>(c);
  }
  ConnectionConfig wae() {
    settings::WorkersAnalyticsEngineConfig c;
    c.account_id = "acc";
    c.api_token = "secret-token";
    return ConnectionConfig::make<ConnectionKind::WorkersAnalyticsEngine>(c);
  }
  ConnectionConfig r2() {
    settings::R2SqlConfig c;
    c.account_id = "acc";
    c.bucket_name = "bucket";
    c.api_token = "secret-token";
    return ConnectionConfig::make<ConnectionKind::R2Sql>(c);
  }
  // A failed connect throws out of block_on, so kind_and_text can wrap this call.
  DatabaseConnection connect(ConnectionConfig c) { return rt.block_on(database_connect(rt, std::move(c))); }
  // Makes n rows for t whose one cell is 7. The tests below count on 100 rows to a statement:
  // 2,550 rows give 26 statements, the last with 50 rows.
  InsertStatementChunks rows(std::uint64_t n) {
    return InsertStatementChunks(testdata::split_insert_columns("t", {{"a", {testdata::Custom{"7", true}}}}),
                                 n);
  }

  // Members are destroyed in reverse order, so the fake goes before the runtime.
  Runtime rt{2, 2};
  services::testing::SqlServicesFake fake;
  std::string origin;
};

TEST_F(HttpServicesTest, TestsAnswerTheirVersionTexts) {
  EXPECT_EQ(rt.block_on(database_test(rt, turso())), std::nullopt);
  // The probe and the close travel in one request, so the last body seen shows both.
  EXPECT_EQ(
      fake.last().body,
      R"({"requests":[{"type":"execute","stmt":{"sql":"SELECT * FROM sqlite_master LIMIT 0;"}},{"type":"close"}]})");
  // The expected text takes SQLITE_VERSION from the SQLite header, so it follows the library the
  // test is built with.
  EXPECT_EQ(rt.block_on(database_test(rt, rqlite())),
            std::string("rqlite: v8.36.1, SQLite: v") + SQLITE_VERSION);
  EXPECT_EQ(rt.block_on(database_test(rt, d1())), std::nullopt);
  EXPECT_EQ(fake.last().body, R"({"sql":"SELECT 1"})");
  EXPECT_EQ(rt.block_on(database_test(rt, wae())), std::nullopt);
  EXPECT_EQ(fake.last().body, "SELECT now() as _;");
  EXPECT_EQ(rt.block_on(database_test(rt, r2())), std::nullopt);
  EXPECT_EQ(fake.last().body, R"({"query":"SHOW NAMESPACES;"})");

  EXPECT_EQ(kind_and_text([&] { rt.block_on(database_test(rt, turso("wrong"))); }),
            "Turso: HTTP Status: 401 Unauthorized, Body: Unauthorized");
  // The settings are changed in place through get, which needs the kind the config was made with.
  auto no_host = rqlite();
  no_host.get<ConnectionKind::Rqlite>().host = "";
  EXPECT_EQ(kind_and_text([&] { connect(no_host); }), "Rqlite: URL error: empty host");
}

TEST_F(HttpServicesTest, EverySqlOperationOnTheWritableServices) {
  for (auto config : {turso(), rqlite(), d1()}) {
    SCOPED_TRACE(settings::connection_kind_name(config.kind()));
    // Rows left by the service before would change the count and the maximum below.
    fake.run("DELETE FROM t");
    auto c = connect(config);
    rt.block_on(database_execute(c, "INSERT INTO t VALUES (1)"));
    rt.block_on(database_transaction(c, {"INSERT INTO t VALUES (2)"}));
    // The set runs as one request whose counts come after its commit: applied, and said to be unchecked.
    auto counted = rt.block_on(database_counted_transaction(c, {"INSERT INTO t VALUES (3)"}, {1}));
    // Both flags are false: no mismatch is claimed, but checked tells the caller that the expected
    // count of 1 was not compared.
    EXPECT_FALSE(counted.checked);
    EXPECT_FALSE(counted.mismatch);
    auto result = rt.block_on(database_query(c, "SELECT a FROM t ORDER BY a"));
    // One row each from the execute, the transaction and the counted transaction.
    EXPECT_EQ(result.rows.size(), 3u);
    EXPECT_EQ(rt.block_on(database_select(c, "SELECT max(a) FROM t")),
              (RowList{{SqlValue(std::int64_t{3})}}));
    // Each service wraps the message in its own way, so just the shared part is looked for.
    EXPECT_NE(
        testing::error_text(rt, database_execute(c, "INSERT INTO nowhere VALUES (1)")).find("no such table"),
        std::string::npos);
  }
}

// rqlite's and D1's sql_query and sql_select replies are encoded while the body is read: they must be the
// very bytes of the documents built from the row lists, for every kind of cell.
TEST_F(HttpServicesTest, RepliesEncodedWhileReadingMatchTheRowListDocuments) {
  fake.run("CREATE TABLE cells(i INTEGER, r REAL, s TEXT, b BLOB, n)");
  // The integers are the smallest and largest of 64 bits, which a detour through a double would
  // round. The texts cover quotes and a non-ASCII letter, the blobs a zero byte and no bytes, and
  // the untyped column NULL and a number.
  fake.run(
      "INSERT INTO cells VALUES (-9223372036854775808, 0.5, 'plain', x'00ff', NULL),"
      "(9223372036854775807, -1e300, 'caf\u00e9 \"quoted\" and a text longer than sixteen bytes', x'', 1)");
  for (const auto& [config, missing] :
       {std::pair{rqlite(), "Rqlite: Response: no such table: nowhere"},
        std::pair{
            d1(),
            "D1: Response: HTTP Status: 400 Bad Request, Code: 7500, Message: no such table: nowhere"}}) {
    SCOPED_TRACE(settings::connection_kind_name(config.kind()));
    auto c = connect(config);
    // In turn: full rows, no rows, one column name three times, a statement without a result set,
    // and two statements in one text. The INSERT runs four times per service, once for each call
    // below, so t grows but each reply speaks of its own run.
    for (const char* sql : {"SELECT * FROM cells", "SELECT * FROM cells WHERE 0", "SELECT s, s, s FROM cells",
                            "INSERT INTO t VALUES (4)", "SELECT * FROM cells; SELECT 1, x'01'"}) {
      SCOPED_TRACE(sql);
      EXPECT_EQ(rt.block_on(database_query_reply(c, sql)),
                encode_query_document(rt.block_on(database_query(c, sql))));
      EXPECT_EQ(rt.block_on(database_select_reply(c, sql)),
                encode_select_document(rt.block_on(database_select(c, sql))));
    }
    // A failure must come out as an error, not as an encoded document.
    EXPECT_EQ(kind_and_text([&] { rt.block_on(database_query_reply(c, "SELECT * FROM nowhere")); }), missing);
  }
}

// The same for replies only a scripted server would send: results after the first, array forms, rows before
// their columns, cells that are no value, rows longer than the row buffer first holds (by bytes and by
// cells).
TEST(RqliteReplyRows, EncodedWhileReadingAsFromTheRowList) {
  // This row ends up with 301 cells under three columns, to outgrow the buffer by cells; the
  // 5,000-byte text outgrows it by bytes. The short row after them shows that the buffer still
  // works once it has grown.
  std::string many_cells = "1";
  for (int i = 0; i < 300; ++i) many_cells += ",\"c\"";
  const std::string long_rows =
      R"({"results":[{"columns":["a","b","c"],"types":["text","text","integer"],"values":[["a",")" +
      std::string(5000, 'x') + R"(",1],[)" + many_cells + "],[\"b\",\"y\\u00e9\",2]]}]}";
  const std::string bodies[] = {
      long_rows,
      R"({"results":[{"columns":["a"],"types":["integer"],"values":[[1],[2]]},{"columns":["b"],"types":["text"],"values":[["x"]],"time":0.25}]})",
      R"({"results":[{"values":[[1,2,3]]},{"columns":["c"],"types":["t"]}]})",
      R"({"results":[{"values":[[[1,255]],[true,false,1.5,18446744073709551615]],"columns":["late"],"types":["blob"]}]})",
      R"([[[null,["c"],["text"],[["v"],[]],7,null]]])",
      R"({"results":[{"values":null,"rows_affected":3}]})",
      R"({"results":[{"values":[[{}]]},{"values":[[1]]}]})",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 100));
    // Without a sink the rows are kept in the result, which gives the document to compare with.
    const auto expected = encode_query_document(
        services::rqlite_query_result(services::rqlite_single_result(services::read_rqlite_results(body))));
    // With a sink the rows are encoded as the body is parsed. The result then supplies the
    // columns, counts and time, and rows_sent says how many rows to take; take uses up the sink.
    EncodingRowSink rows(true);
    const auto r = services::rqlite_single_result(services::read_rqlite_results(body, &rows));
    EXPECT_EQ(encode_query_document(services::rqlite_columns(r), std::move(rows).take(r.rows_sent),
                                    r.rows_affected, services::rqlite_duration(r.time)),
              expected);
  }
}

TEST_F(HttpServicesTest, TransactionsFailAsEachServiceDoes) {
  // The failing text stands in the middle, so the row count shows whether the first was kept and
  // the request count whether the third was sent.
  const std::vector<std::string> sqls = {"INSERT INTO t VALUES (1)", "INSERT INTO nowhere VALUES (1)",
                                         "INSERT INTO t VALUES (3)"};
  // Turso and rqlite run the list as one transaction: nothing stays.
  EXPECT_EQ(kind_and_text([&] { rt.block_on(database_transaction(connect(turso()), sqls)); }),
            "Turso: Code: SQLITE_ERROR, Message: no such table: nowhere");
  EXPECT_EQ(kind_and_text([&] { rt.block_on(database_transaction(connect(rqlite()), sqls)); }),
            "Rqlite: Response: no such table: nowhere");
  EXPECT_EQ(fake.count("t"), 0);
  // D1 sends one statement at a time: the first stays, the third is never sent.
  const auto before = fake.seen().size();
  // The connect happens inside the lambda, after the count was taken, so the two requests counted
  // below also show that connecting to D1 sends none.
  EXPECT_EQ(kind_and_text([&] { rt.block_on(database_transaction(connect(d1()), sqls)); }),
            "D1: Response: HTTP Status: 400 Bad Request, Code: 7500, Message: no such table: nowhere");
  EXPECT_EQ(fake.count("t"), 1);
  EXPECT_EQ(fake.seen().size(), before + 2);
}

TEST_F(HttpServicesTest, TheReadOnlyServicesReadAndRefuseEveryWrite) {
  fake.wae_reply(200, R"({"meta":[{"name":"n","type":"UInt64"}],"data":[{"n":5}]})");
  fake.r2_reply(
      200, R"({"result":{"schema":[{"name":"n","descriptor":{"type":{"name":"int64"}}}],"rows":[{"n":6}]}})");
  auto w = connect(wae());
  auto r = connect(r2());
  EXPECT_EQ(rt.block_on(database_select(w, "SELECT n")), (RowList{{SqlValue(std::int64_t{5})}}));
  EXPECT_EQ(rt.block_on(database_query(r, "SELECT n")).columns, (std::vector<Column>{{"n", "int64"}}));
  // Taken after the two reads, so that the check at the end covers just the refusals.
  const auto before = fake.seen().size();
  for (const auto& [c, text] :
       {std::pair{w, "WorkersAnalyticsEngine: Response: Workers Analytics Engine is read-only."},
        std::pair{r, "R2Sql: R2 SQL is read-only."}}) {
    EXPECT_EQ(kind_and_text([&] { rt.block_on(database_execute(c, "DELETE FROM x")); }), text);
    // Even a transaction holding just a SELECT is refused: the texts are not looked at.
    EXPECT_EQ(kind_and_text([&] { rt.block_on(database_transaction(c, {"SELECT 1"})); }), text);
    // No rows means no statement to send, and the refusal must come all the same.
    EXPECT_EQ(kind_and_text([&] { rt.block_on(database_batch_insert(rows(0), c)); }), text);
    // A connection opened read-only still gets the service's own refusal.
    auto readonly = c;
    // Set on a copy, so c itself keeps its own state.
    readonly.set_readonly(true);
    EXPECT_EQ(kind_and_text([&] { rt.block_on(database_batch_insert(rows(0), readonly)); }), text);
  }
  EXPECT_EQ(fake.seen().size(), before);
}

TEST_F(HttpServicesTest, BatchInsertsRunConcurrentlyOnCopiesOfTheClient) {
  for (auto config : {turso(), rqlite(), d1()}) {
    SCOPED_TRACE(settings::connection_kind_name(config.kind()));
    fake.run("DELETE FROM t");
    auto c = connect(config);
    rt.block_on(database_batch_insert(rows(2550), c));
    EXPECT_EQ(fake.count("t"), 2550);
  }
  // D1 keeps 20 statements in flight, the others 100: held requests all meet, and never more come at once.
  for (auto [config, limit] : {std::pair{d1(), 20u}, std::pair{rqlite(), 100u}}) {
    auto c = connect(config);
    fake.hold_until(limit);
    // Twice the limit in statements: for D1 20 * 100 * 2 = 4,000 rows, or 40 statements; for
    // rqlite 20,000 rows, or 200. A client that sent fewer at once would not fill the held group,
    // and one without a limit would exceed it.
    rt.block_on(database_batch_insert(rows(limit * 100 * 2), c));
    EXPECT_TRUE(fake.held_together());
    EXPECT_EQ(fake.most_at_once(), limit);
  }
  fake.hold_until(0);
}

TEST_F(HttpServicesTest, ABatchInsertEndsAtItsFirstFailure) {
  // The trigger fires for each row. Three statements of 100 rows fill t to 300, and the next
  // aborts at its first row. Since 300 is a multiple of 100, the count is exact whichever
  // statements arrive first.
  fake.run(
      "CREATE TRIGGER full BEFORE INSERT ON t WHEN (SELECT count(*) FROM t) >= 300 "
      "BEGIN SELECT RAISE(ABORT, 'the table is full'); END");
  for (auto config : {turso(), rqlite(), d1()}) {
    SCOPED_TRACE(settings::connection_kind_name(config.kind()));
    fake.run("DELETE FROM t");
    // Taken before the connect below, so requests made while connecting would count towards the
    // bound too.
    const auto before = fake.seen().size();
    const std::string text = testing::error_text(rt, database_batch_insert(rows(100000), connect(config)));
    EXPECT_NE(text.find("the table is full"), std::string::npos) << text;
    EXPECT_EQ(fake.count("t"), 300);
    EXPECT_LT(fake.seen().size() - before, 500u);  // most of the 1,000 statements were never sent
  }
}

}  // namespace
}  // namespace qx::db
