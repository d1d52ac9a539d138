// The adapter against the real MariaDB: values of every decoded type, the exact texts the server saw, errors
// that keep the session and lost connections that heal.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "db/connect.h"
#include "db/dispatch.h"
#include "db/result_names.h"
#include "db/testing/mysql_fixture.h"
#include "net/testing/relay.h"
#include "result/error.h"
#include "testing/command_output.h"

namespace qx::db {
namespace {

using settings::ConnectionConfig;
using settings::ConnectionKind;
using testing::error_text;

class MySqlServer : public testing::MariaDb {};

TEST_F(MySqlServer, EveryDecodedColumnTypeArrivesAsItsValue) {
  auto c = open();
  run(c, R"(CREATE TABLE v (
      ti TINYINT, tu TINYINT UNSIGNED, si SMALLINT, su SMALLINT UNSIGNED, mi MEDIUMINT, mu MEDIUMINT UNSIGNED,
      i INT, iu INT UNSIGNED, bi BIGINT, bu BIGINT UNSIGNED, de DECIMAL(12,3), f FLOAT, d DOUBLE, dt DATE,
      tm TIME(3), dtt DATETIME(6), ts TIMESTAMP NULL, y YEAR, b BIT(3), j JSON, g GEOMETRY, bl BLOB,
      vb VARBINARY(8), t VARCHAR(20), e ENUM('a','b'), s SET('x','y'), n INT))");
  run(c, R"(INSERT INTO v VALUES
      (-128, 255, -32768, 65535, -8388608, 16777215, -2147483648, 4294967295, -9223372036854775808,
       18446744073709551615, -123456789.125, 1.5, -2.25e-300, '2024-02-29', '-838:59:59.000',
       '9999-12-31 23:59:59.999999', '2038-01-19 03:14:07', 2155, b'101', '{"b":[1,2],"a":"é"}',
       ST_GeomFromText('POINT(1 2.5)', 4326), X'00FF', X'C3A9', 'zürich ✓ 😀', 'b', 'x,y', NULL),
      (127, 0, 32767, 0, 8388607, 0, 2147483647, 0, 9223372036854775807, 0, 0, 0, 0, '1000-01-01', '00:00:00',
       '1000-01-01 00:00:00', NULL, 1901, b'000', '[]', ST_GeomFromText('LINESTRING(0 0,1 1)'), '', 'text',
       '', 'a', '', NULL))");
  auto result = rt.block_on(MySqlAdapter::query(c, "SELECT * FROM v"));

  std::vector<std::string> types;
  for (const auto& col : result.columns) types.push_back(col.datatype);
  // MariaDB's JSON is a LONGTEXT alias and arrives as text, so it is shown as the server sent it.
  EXPECT_EQ(types, (std::vector<std::string>{"tinyint",   "tinyint unsigned",
                                             "smallint",  "smallint unsigned",
                                             "mediumint", "mediumint unsigned",
                                             "int",       "int unsigned",
                                             "bigint",    "bigint unsigned",
                                             "decimal",   "float",
                                             "double",    "date",
                                             "time",      "datetime",
                                             "timestamp", "year",
                                             "bit",       "blob",
                                             "geometry",  "blob",
                                             "varchar",   "varchar",
                                             "string",    "string",
                                             "int"}));
  EXPECT_EQ(result.columns[0].name, "ti");
  ASSERT_EQ(result.rows.size(), 2u);
  EXPECT_EQ(result.rows[0], (Row{std::int8_t{-128},
                                 std::uint8_t{255},
                                 std::int16_t{-32768},
                                 std::uint16_t{65535},
                                 std::int64_t{-8388608},
                                 std::uint64_t{16777215},
                                 std::int32_t{INT32_MIN},
                                 std::uint32_t{UINT32_MAX},
                                 std::int64_t{INT64_MIN},
                                 std::uint64_t{UINT64_MAX},
                                 std::string("-123456789.125"),
                                 1.5f,
                                 -2.25e-300,
                                 std::string("2024-02-29"),
                                 std::string("-838:59:59.000"),
                                 std::string("9999-12-31 23:59:59.999999"),
                                 std::string("2038-01-19 03:14:07"),
                                 std::string("2155"),
                                 std::string("101"),
                                 std::string(R"({"b":[1,2],"a":"é"})"),
                                 std::string("POINT(1 2.5)"),
                                 SqlBytes{0x00, 0xff},
                                 std::string("é"),
                                 std::string("zürich ✓ 😀"),
                                 std::string("b"),
                                 std::string("x,y"),
                                 SqlValue()}));
  EXPECT_EQ(result.rows[1][0], SqlValue(std::int8_t{127}));
  EXPECT_EQ(result.rows[1][16], SqlValue());
  EXPECT_EQ(result.rows[1][18], SqlValue(std::string("000")));
  EXPECT_EQ(result.rows[1][20], SqlValue(std::string("LINESTRING(0 0,1 1)")));
  EXPECT_EQ(result.rows[1][21], SqlValue(std::string()));
  EXPECT_EQ(result.rows_affected, 0u);

  // The reply encoded while rows stream in is the document of the row model, byte for byte.
  auto direct = rt.block_on(MySqlAdapter::query_reply(c, "SELECT * FROM v"));
  result.duration =
      direct.end()[-4] | direct.end()[-3] << 8 | direct.end()[-2] << 16 | direct.end()[-1] << 24;
  EXPECT_EQ(direct, encode_query_document(result));
  EXPECT_EQ(rt.block_on(MySqlAdapter::select_reply(c, "SELECT * FROM v")),
            encode_select_document(result.rows));
}

TEST_F(MySqlServer, StatementsWithoutRowsReportTheAffectedCount) {
  auto c = open();
  run(c, "CREATE TABLE t (a INT)");
  auto r = rt.block_on(MySqlAdapter::query(c, "INSERT INTO t VALUES (1), (2), (3)"));
  EXPECT_TRUE(r.columns.empty());
  EXPECT_TRUE(r.rows.empty());
  EXPECT_EQ(r.rows_affected, 3u);
  // A later statement of a multi-statement text that fails is reported, not dropped.
  EXPECT_EQ(error_text(rt, MySqlAdapter::query(c, "SELECT 1; SELECT * FROM missing")),
            "Server error: `ERROR 1146 (42S02): Table '" + db_ + ".missing' doesn't exist'");
  EXPECT_EQ(one(c, "SELECT COUNT(*) FROM t"), SqlValue(std::int64_t{3}));
}

TEST_F(MySqlServer, TheServerSeesExactlyTheTextsSent) {
  auto admin = open();
  run(admin, "SET GLOBAL log_output = 'TABLE'");
  run(admin, "SET GLOBAL general_log = 1");
  auto cfg = config();
  cfg.initial = "SET @qx_init = 'ran'";
  auto plain = open(cfg);
  auto trimmed = open(cfg, true);
  run(plain, "SELECT /* é */ 'ü'");
  run(trimmed, "SELECT 1;;\n");
  run(trimmed, "SELECT 2; ;");
  run(plain, "SELECT 2; ;");
  rt.block_on(MySqlAdapter::transaction(plain, {"CREATE TABLE t (a INT)", "INSERT INTO t VALUES (1)"}));
  run(admin, "SET GLOBAL general_log = 0");

  auto texts = [&](const std::shared_ptr<MySqlConnection>& c) {
    auto id = std::get<std::string>(one(c, "SELECT CAST(CONNECTION_ID() AS CHAR)").v);
    std::vector<std::string> out;
    for (auto& row : select(
             admin, "SELECT CONVERT(argument USING utf8mb4) FROM mysql.general_log WHERE thread_id = " + id +
                        " AND command_type IN ('Query', 'Init DB') ORDER BY event_time")) {
      out.push_back(std::get<std::string>(row[0].v));
    }
    return out;
  };
  // After the initial text, the session's sql_mode is read and followed in one round trip: its text modes
  // decide where statements end.
  EXPECT_EQ(texts(plain), (std::vector<std::string>{
                              "SET @qx_init = 'ran'",
                              "SELECT @@SESSION.sql_mode; SET SESSION session_track_system_variables = "
                              "CONCAT_WS(',', NULLIF(@@session.session_track_system_variables, ''), "
                              "'sql_mode')",
                              "SELECT /* é */ 'ü'", "SELECT 2", "START TRANSACTION", "CREATE TABLE t (a INT)",
                              "INSERT INTO t VALUES (1)", "COMMIT"}));
  EXPECT_EQ(texts(trimmed), (std::vector<std::string>{"SET @qx_init = 'ran'", "SELECT 1", "SELECT 2"}));
}

TEST_F(MySqlServer, AnOrdinaryErrorKeepsTheSession) {
  auto c = open();
  run(c, "SET @kept = 42");
  run(c, "CREATE TEMPORARY TABLE tmp (a INT)");
  run(c, "START TRANSACTION");
  run(c, "INSERT INTO tmp VALUES (1)");
  auto id = one(c, "SELECT CONNECTION_ID()");
  std::string error = error_text(rt, MySqlAdapter::query(c, "SELEC 1"));
  EXPECT_EQ(error.rfind("Server error: `ERROR 1064 (42000): You have an error in your SQL syntax", 0), 0u)
      << error;
  EXPECT_EQ(one(c, "SELECT CONNECTION_ID()"), id);
  EXPECT_EQ(one(c, "SELECT @kept"), SqlValue(std::int64_t{42}));
  EXPECT_EQ(one(c, "SELECT COUNT(*) FROM tmp"), SqlValue(std::int64_t{1}));

  // A cell that cannot be converted is the Other kind and leaves the connection as it was.
  run(c, "SET character_set_results = NULL");
  EXPECT_EQ(error_text(rt, MySqlAdapter::query(c, "SELECT CONVERT(X'FF' USING latin1)")),
            "Other error: invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 0");
  EXPECT_EQ(one(c, "SELECT CONNECTION_ID()"), id);
}

TEST_F(MySqlServer, AKilledSessionIsReplacedWithItsInitCommandRunAgain) {
  auto cfg = config();
  cfg.initial = "SET @generation = 'fresh'; SET @second = 2";  // read-only Manticore records run two
  auto c = open(cfg);
  run(c, "SET @generation = 'old'");
  auto id = one(c, "SELECT CAST(CONNECTION_ID() AS CHAR)");
  run(open(), "KILL " + std::get<std::string>(id.v));

  // The statement that meets the dead connection reports why; the connection under it is already new.
  std::string error = error_text(rt, MySqlAdapter::query(c, "SELECT 1"));
  EXPECT_TRUE(error.rfind("Input/output error: ", 0) == 0 || error.find("ERROR 1927") != std::string::npos)
      << error;
  EXPECT_NE(one(c, "SELECT CAST(CONNECTION_ID() AS CHAR)"), id);
  EXPECT_EQ(select(c, "SELECT @generation, @second"), (RowList{{std::string("fresh"), std::int64_t{2}}}));
}

// A session lost while its text runs (the reply read on the io thread): the text reports the loss and the
// next one runs on a new session, its init command run again.
TEST_F(MySqlServer, ASessionLostMidTextIsReplacedBeforeTheNextText) {
  auto cfg = config();
  cfg.initial = "SET @generation = 'fresh'";
  auto c = open(cfg);
  auto admin = open();
  run(c, "SET @generation = 'old'");
  auto id = std::get<std::string>(one(c, "SELECT CAST(CONNECTION_ID() AS CHAR)").v);

  std::string cut_off;
  std::thread sleeping([&] { cut_off = error_text(rt, MySqlAdapter::query_reply(c, "SELECT SLEEP(60)")); });
  // Waits for the server to run the text, then ends its session.
  while (std::get<std::int64_t>(one(admin, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                                               id + " AND INFO LIKE 'SELECT SLEEP%'")
                                    .v) == 0) {
  }
  run(admin, "KILL " + id);
  sleeping.join();
  EXPECT_TRUE(cut_off.rfind("Input/output error: ", 0) == 0 ||
              cut_off.find("ERROR 1927") != std::string::npos)
      << cut_off;
  const ByteBuffer after =
      rt.block_on(MySqlAdapter::select_reply(c, "SELECT @generation, CAST(CONNECTION_ID() AS CHAR)"));
  const auto now = one(c, "SELECT CAST(CONNECTION_ID() AS CHAR)");
  EXPECT_NE(std::get<std::string>(now.v), id);
  EXPECT_EQ(after, encode_select_document(RowList{{std::string("fresh"), now}}));
}

// A runtime that shuts down while a reply text waits on the server (its task given up after the grace
// period, its coroutine destroyed unresumed) ends the library's call and closes the session.
TEST_F(MySqlServer, AShutdownWhileATextWaitsEndsItsSession) {
  auto admin = open();
  std::string id;
  {
    Runtime own{1, 1};
    auto c = own.block_on(mysql_open(own, config(), false));
    id = std::get<std::string>(
        own.block_on(MySqlAdapter::select(c, "SELECT CAST(CONNECTION_ID() AS CHAR)")).at(0).at(0).v);
    own.spawn(MySqlAdapter::query_reply(c, "SELECT SLEEP(60)"), [c](std::exception_ptr, ByteBuffer) {});
    c.reset();
    while (std::get<std::int64_t>(
               one(admin, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id +
                              " AND INFO LIKE 'SELECT SLEEP%'")
                   .v) == 0) {
    }
  }
  // The server ends a session whose client hung up at its next check; one left open sleeps its 60 s.
  for (;;) {
    const auto running = select(admin, "SELECT TIME FROM information_schema.PROCESSLIST WHERE ID = " + id);
    if (running.empty()) break;
    ASSERT_LT(std::get<std::int32_t>(running.at(0).at(0).v), 30) << "the session outlived its runtime";
  }
}

TEST_F(MySqlServer, AFailedReopeningIsReportedAndTheNextStatementTriesAgain) {
  auto admin = open();
  std::string user = "qx_heal_" + db_;
  run(admin, "CREATE USER '" + user + "'@'%' IDENTIFIED BY 'one'");
  run(admin, "GRANT ALL ON " + db_ + ".* TO '" + user + "'@'%'");
  auto cfg = config();
  cfg.user = user;
  cfg.password = "one";
  auto c = open(cfg);
  auto id = one(c, "SELECT CAST(CONNECTION_ID() AS CHAR)");
  run(admin, "ALTER USER '" + user + "'@'%' IDENTIFIED BY 'two'");
  run(admin, "KILL " + std::get<std::string>(id.v));

  std::string error = error_text(rt, MySqlAdapter::query(c, "SELECT 1"));
  EXPECT_EQ(error.rfind("Server error: `ERROR 1045 (28000): Access denied for user '" + user + "'", 0), 0u)
      << error;
  run(admin, "ALTER USER '" + user + "'@'%' IDENTIFIED BY 'one'");
  error = error_text(rt, MySqlAdapter::query(c, "SELECT 1"));  // still the dead connection, now replaced
  EXPECT_TRUE(error.rfind("Input/output error: ", 0) == 0 || error.find("ERROR 1927") != std::string::npos)
      << error;
  EXPECT_EQ(one(c, "SELECT 1"), SqlValue(std::int32_t{1}));
  run(admin, "DROP USER '" + user + "'@'%'");
}

TEST_F(MySqlServer, AFailedTextRollsTheTransactionBackAndReportsItsOwnError) {
  auto c = open();
  run(c, "CREATE TABLE t (a INT PRIMARY KEY)");
  auto id = one(c, "SELECT CONNECTION_ID()");
  EXPECT_EQ(
      error_text(rt, MySqlAdapter::transaction(c, {"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (1)"})),
      "Server error: `ERROR 1062 (23000): Duplicate entry '1' for key 'PRIMARY''");
  EXPECT_EQ(one(c, "SELECT COUNT(*) FROM t"), SqlValue(std::int64_t{0}));
  EXPECT_EQ(one(c, "SELECT CONNECTION_ID()"), id);
  rt.block_on(MySqlAdapter::transaction(c, {"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)"}));
  EXPECT_EQ(one(c, "SELECT COUNT(*) FROM t"), SqlValue(std::int64_t{2}));
}

TEST_F(MySqlServer, ConnectAndTestGoThroughTheKindTables) {
  auto version = rt.block_on(database_test(rt, ConnectionConfig::make<ConnectionKind::MariaDB>(config())));
  ASSERT_TRUE(version);
  EXPECT_EQ(version->rfind("v10.", 0), 0u) << *version;

  auto conn = rt.block_on(database_connect(rt, ConnectionConfig::make<ConnectionKind::MySQL>(config())));
  EXPECT_TRUE(conn.holds<MySqlConnection>());
  auto rows = rt.block_on(database_select(conn, "SELECT 'héllo'"));
  EXPECT_EQ(rows, (RowList{{std::string("héllo")}}));

  struct Case {
    std::function<void(settings::MySqlConfig&)> change;
    std::string prefix;
  } cases[] = {
      {[](auto& c) { c.password = "wrong"; }, "Server error: `ERROR 1045 (28000): Access denied for user"},
      {[](auto& c) { c.database = "qx_no_such_database"; },
       "Server error: `ERROR 1049 (42000): Unknown database"},
      {[](auto& c) { c.port = 1; }, "Input/output error: "},
      {[](auto& c) { c.initial = "SELEC 1"; }, "Server error: `ERROR 1064 (42000)"},
  };
  for (auto& k : cases) {
    auto cfg = config();
    k.change(cfg);
    std::string error =
        error_text(rt, database_connect(rt, ConnectionConfig::make<ConnectionKind::MariaDB>(cfg)));
    EXPECT_EQ(error.rfind(k.prefix, 0), 0u) << error;
  }
}

// What the command-line client prints for one statement in the test's database, from outside the program.
std::string mariadb_client(const std::string& database, const std::string& sql) {
  auto c = testing::mariadb_config();
  std::string command = "mariadb --no-defaults -N -B -h " + *c.host + " -P " + std::to_string(*c.port) +
                        " -u " + c.user + " --password=" + *c.password + " -D " + database + " -e \"" + sql +
                        "\" 2>&1";
  return test_support::command_output(command);
}

// START TRANSACTION inside the user's transaction would commit it, and ROLLBACK would take the user's work
// with the apply's: there the apply runs under a savepoint, and the user's COMMIT decides. Without one of the
// user's, the apply commits or rolls back whole.
TEST_F(MySqlServer, AnApplyEndsOnlyTheTransactionItOpened) {
  auto set = [](int id, const std::string& v) {
    return "UPDATE t SET v = '" + v + "' WHERE id = " + std::to_string(id);
  };
  struct Case {
    const char* name;
    std::vector<std::string> sqls;
    bool counted;
    std::optional<std::size_t> refused;
    const char* error;
    std::string after;
  };
  const std::string dup = "Server error: `ERROR 1062 (23000): Duplicate entry '2' for key 'PRIMARY''";
  const std::vector<Case> cases = {
      {"applied", {set(1, "e1"), set(2, "e2")}, true, {}, nullptr, "1\te1\n2\te2"},
      {"refused", {set(1, "e1"), set(5, "e5"), set(2, "e2")}, true, 1, nullptr, "1\ta\n2\tb"},
      {"failed", {set(1, "e1"), "INSERT INTO t VALUES (2, 'dup')"}, true, {}, dup.c_str(), "1\ta\n2\tb"},
      // The server runs the texts after the failing one too; the rollback takes them with the rest.
      {"failed in the middle",
       {set(1, "e1"), "INSERT INTO t VALUES (2, 'dup')", "INSERT INTO t VALUES (3, 'c')", set(2, "e2")},
       true,
       {},
       dup.c_str(),
       "1\ta\n2\tb"},
      {"refused before a failing text",
       {set(1, "e1"), set(7, "e7"), "INSERT INTO t VALUES (2, 'dup')", "INSERT INTO t VALUES (3, 'c')"},
       true,
       1,
       nullptr,
       "1\ta\n2\tb"},
      {"applied without counts", {set(1, "e1"), set(2, "e2")}, false, {}, nullptr, "1\te1\n2\te2"},
      {"failed without counts",
       {set(1, "e1"), "INSERT INTO t VALUES (2, 'dup')"},
       false,
       {},
       dup.c_str(),
       "1\ta\n2\tb"},
  };
  const std::string rows = "SELECT id, v FROM t ORDER BY id";
  auto c = open();
  auto read_inside = [&] {
    std::string out;
    for (const auto& row : select(c, rows))
      out += (out.empty() ? "" : "\n") + std::to_string(std::get<std::int32_t>(row[0].v)) + "\t" +
             std::get<std::string>(row[1].v);
    return out;
  };
  for (bool in_user_transaction : {false, true})
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(k.name) + (in_user_transaction ? ", in the user's transaction" : ""));
      run(c, "DROP TABLE IF EXISTS t");
      run(c, "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(10)) ENGINE=InnoDB");
      run(c, "INSERT INTO t VALUES (1, 'a'), (2, 'b')");
      std::string user_row;
      if (in_user_transaction) {
        run(c, "BEGIN");
        run(c, "INSERT INTO t VALUES (9, 'user')");
        user_row = "\n9\tuser";
      }
      std::string failure = "(no error)";
      if (k.counted) {
        auto run_counted = MySqlAdapter::counted_transaction(c, k.sqls, ExpectedCounts(k.sqls.size(), 1));
        try {
          auto outcome = rt.block_on(std::move(run_counted));
          EXPECT_EQ(outcome.in_open_transaction, in_user_transaction);
          EXPECT_EQ(outcome.mismatch.has_value(), k.refused.has_value());
          if (outcome.mismatch && k.refused) {
            EXPECT_EQ(outcome.mismatch->index, *k.refused);
          }
        } catch (const DatabaseError& e) {
          failure = e.what();
        }
      } else {
        failure = error_text(rt, MySqlAdapter::transaction(c, k.sqls));
      }
      EXPECT_EQ(failure, k.error ? k.error : "(no error)");
      EXPECT_EQ(read_inside(), k.after + user_row);
      if (in_user_transaction) {
        EXPECT_EQ(mariadb_client(db_, rows), "1\ta\n2\tb");
        run(c, "COMMIT");
      }
      EXPECT_EQ(mariadb_client(db_, rows), k.after + user_row);
    }
}

// The texts of a counted apply go out together, each a query of its own, and their counts come back before
// the end: a constant number of round trips, whatever the number of texts, on a session of its own or inside
// the user's transaction, applied or refused. A text of several statements counts its first.
TEST_F(MySqlServer, ACountedApplyCostsThreeRoundTrips) {
  net::testing::Relay relay(*config().host, *config().port);
  auto cfg = config();
  cfg.host = "127.0.0.1";
  cfg.port = relay.port();
  auto c = open(cfg);
  run(c, "CREATE TABLE rt (id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
  run(c, "INSERT INTO rt SELECT seq, 0 FROM seq_1_to_100");
  std::vector<std::string> sqls;
  for (int i = 1; i <= 100; ++i) sqls.push_back("UPDATE rt SET v = v + 1 WHERE id = " + std::to_string(i));
  auto counted = [&](std::vector<std::string> texts, ExpectedCounts expected) {
    return rt.block_on(MySqlAdapter::counted_transaction(c, std::move(texts), std::move(expected)));
  };
  for (bool in_user_transaction : {false, true}) {
    SCOPED_TRACE(in_user_transaction ? "in the user's transaction" : "on its own");
    if (in_user_transaction) run(c, "BEGIN");
    relay.reset_round_trips();
    auto outcome = counted(sqls, ExpectedCounts(sqls.size(), 1));
    EXPECT_FALSE(outcome.mismatch);
    EXPECT_EQ(outcome.in_open_transaction, in_user_transaction);
    EXPECT_EQ(relay.round_trips(), 3u);
    relay.reset_round_trips();
    auto refused = counted({sqls[0], "UPDATE rt SET v = 0 WHERE id = 0", sqls[1]}, {1, 1, 1});
    ASSERT_TRUE(refused.mismatch);
    EXPECT_EQ(refused.mismatch->index, 1u);
    EXPECT_EQ(relay.round_trips(), 3u);
    relay.reset_round_trips();
    EXPECT_EQ(error_text(rt, MySqlAdapter::transaction(c, {sqls[0], "UPDATE missing SET v = 1", sqls[1]}))
                  .substr(0, 34),
              "Server error: `ERROR 1146 (42S02):");
    EXPECT_EQ(relay.round_trips(), 3u);
    if (in_user_transaction) run(c, "COMMIT");
  }
  EXPECT_EQ(mariadb_client(db_, "SELECT SUM(v) FROM rt"), "200");

  // Counted text by text, whatever it holds.
  auto several =
      counted({"UPDATE rt SET v = 7 WHERE id < 3; UPDATE rt SET v = 7 WHERE id = 3", sqls[3]}, {2, 1});
  EXPECT_FALSE(several.mismatch);
  // A row set to the value it already has is matched, not changed: it counts.
  auto same = counted({"UPDATE rt SET v = 7 WHERE id = 1"}, {1});
  EXPECT_FALSE(same.mismatch);
  auto wrong =
      counted({"UPDATE rt SET v = 5 WHERE id < 4; UPDATE rt SET v = 5 WHERE id = 4", sqls[4]}, {2, 1});
  ASSERT_TRUE(wrong.mismatch);
  EXPECT_EQ(wrong.mismatch->index, 0u);
  EXPECT_EQ(wrong.mismatch->affected, 3u);
  EXPECT_EQ(mariadb_client(db_, "SELECT GROUP_CONCAT(v ORDER BY id) FROM rt WHERE id <= 5"), "7,7,7,3,2");
}

// A read-only session runs one statement per text, the apply's own texts too: inside the user's transaction a
// refused or failed apply rolls back to its savepoint and releases it, each a text of its own.
TEST_F(MySqlServer, AReadOnlyApplyInTheUsersTransactionEndsItsSavepointOneTextAtATime) {
  auto cfg = config();
  cfg.readonly = true;
  auto ro = open(cfg);
  run(ro, "BEGIN");
  auto outcome = rt.block_on(MySqlAdapter::counted_transaction(ro, {"SELECT 1", "SELECT 2"}, {{}, 99}));
  EXPECT_TRUE(outcome.in_open_transaction);
  ASSERT_TRUE(outcome.mismatch);
  EXPECT_EQ(outcome.mismatch->index, 1u);
  const std::string missing = "Server error: `ERROR 1146 (42S02)";
  EXPECT_EQ(error_text(rt, MySqlAdapter::transaction(ro, {"SELECT 1", "SELECT * FROM missing"}))
                .substr(0, missing.size()),
            missing);
  // Released every time: none is left to release, and the user's transaction is still open.
  const std::string none = "Server error: `ERROR 1305 (42000)";
  EXPECT_EQ(
      error_text(rt, MySqlAdapter::execute(ro, "RELEASE SAVEPOINT quarnetix_apply")).substr(0, none.size()),
      none);
  EXPECT_EQ(one(ro, "SELECT CAST(@@in_transaction AS CHAR)"), SqlValue{std::string("1")});
  run(ro, "ROLLBACK");
}

// The text check cannot see what a function does: the server's session mode refuses its write, after an
// initial text that writes, and again on the connection that replaces a killed one.
TEST_F(MySqlServer, ReadOnlyConnectionRefusesAWriteInsideAFunctionOnTheServer) {
  auto admin = open();
  run(admin,
      "CREATE TABLE acct (id INT); INSERT INTO acct VALUES (1), (2); CREATE TABLE opened (id BIGINT);"
      "CREATE FUNCTION add_row() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO acct VALUES (3); RETURN 1; "
      "END");
  auto cfg = config();
  cfg.readonly = true;
  cfg.initial = "INSERT INTO opened VALUES (CONNECTION_ID())";
  auto ro = rt.block_on(database_connect(rt, ConnectionConfig::make<ConnectionKind::MariaDB>(cfg)));
  const std::string refused =
      "Server error: `ERROR 1792 (25006): Cannot execute statement in a READ ONLY transaction";
  EXPECT_EQ(error_text(rt, database_select(ro, "SELECT add_row()")).substr(0, refused.size()), refused);
  EXPECT_EQ(mariadb_client(db_, "SELECT GROUP_CONCAT(id ORDER BY id) FROM acct"), "1,2");

  // The statement that meets a killed session fails; the one that replaces it is read-only too.
  auto id = rt.block_on(database_select(ro, "SELECT CAST(CONNECTION_ID() AS CHAR)")).at(0).at(0);
  run(admin, "KILL " + std::get<std::string>(id.v));
  EXPECT_NE(error_text(rt, database_select(ro, "SELECT 1")), "(no error)");
  EXPECT_NE(rt.block_on(database_select(ro, "SELECT CAST(CONNECTION_ID() AS CHAR)")).at(0).at(0), id);
  EXPECT_EQ(error_text(rt, database_select(ro, "SELECT add_row()")).substr(0, refused.size()), refused);
  EXPECT_EQ(mariadb_client(db_, "SELECT COUNT(*) FROM opened"), "2");
  EXPECT_EQ(mariadb_client(db_, "SELECT GROUP_CONCAT(id ORDER BY id) FROM acct"), "1,2");

  // The same call on a writable connection writes.
  auto writable =
      rt.block_on(database_connect(rt, ConnectionConfig::make<ConnectionKind::MariaDB>(config())));
  EXPECT_EQ(rt.block_on(database_select(writable, "SELECT add_row()")), (RowList{{std::int32_t{1}}}));
  EXPECT_EQ(mariadb_client(db_, "SELECT GROUP_CONCAT(id ORDER BY id) FROM acct"), "1,2,3");
}

// A function may turn the session's read-only mode off where the server's mode allows it: the server reports
// the change in-band, and the mode is set back before anything else runs, failing that statement.
TEST_F(MySqlServer, ReadOnlyConnectionTakesTheModeBackWhenAFunctionTurnsItOff) {
  auto admin = open();
  run(admin,
      "CREATE TABLE acct (id INT); INSERT INTO acct VALUES (1), (2);"
      "CREATE FUNCTION add_row() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO acct VALUES (3); RETURN 1; "
      "END;"
      "CREATE FUNCTION open_up() RETURNS INT BEGIN SET SESSION tx_read_only = 0; RETURN 1; END");
  auto cfg = config();
  cfg.readonly = true;
  auto ro = rt.block_on(database_connect(rt, ConnectionConfig::make<ConnectionKind::MariaDB>(cfg)));
  const std::string undone =
      "Other error: the statement made the read-only session writable (tx_read_only = OFF); the session is "
      "read-only again";
  const std::string refused =
      "Server error: `ERROR 1792 (25006): Cannot execute statement in a READ ONLY transaction";
  // A text of several statements is refused whole by the server: nothing of it runs.
  const std::string syntax = "Server error: `ERROR 1064 (42000): You have an error in your SQL syntax";
  const struct {
    std::string sql, error;
  } cases[] = {{"SELECT open_up()", undone}, {"SELECT 1; SELECT open_up(); SELECT 2", syntax}};
  for (const auto& [sql, error] : cases) {
    EXPECT_EQ(error_text(rt, database_select(ro, sql)).substr(0, error.size()), error) << sql;
    EXPECT_EQ(rt.block_on(database_select(ro, "SELECT @@tx_read_only")), (RowList{{std::int64_t{1}}}));
    EXPECT_EQ(error_text(rt, database_select(ro, "SELECT add_row()")).substr(0, refused.size()), refused);
    EXPECT_EQ(mariadb_client(db_, "SELECT GROUP_CONCAT(id ORDER BY id) FROM acct"), "1,2");
  }
  // A statement that only changes what the server tracks keeps its result.
  EXPECT_EQ(rt.block_on(database_select(ro, "SELECT CAST(1 AS CHAR)")), (RowList{{std::string("1")}}));
  EXPECT_EQ(error_text(rt, database_execute(ro, "USE " + db_)), "(no error)");
}

// A text that leaves the session inside a transaction that is not read-only (the server's status says so
// in every reply) has it rolled back and fails; a read-only transaction stays open. The core's text check
// is off here, so the texts reach the server.
TEST_F(MySqlServer, ReadOnlyConnectionRollsBackATransactionThatIsNotReadOnly) {
  auto admin = open();
  run(admin, "CREATE TABLE acct (id INT); INSERT INTO acct VALUES (1), (2)");
  auto cfg = config();
  cfg.readonly = true;
  auto ro = rt.block_on(database_connect(rt, ConnectionConfig::make<ConnectionKind::MariaDB>(cfg)));
  ro.set_readonly(false);
  const std::string rolled_back =
      "Other error: the text left a read-write transaction open; it was rolled back and the session is "
      "read-only again";
  const std::string refused =
      "Server error: `ERROR 1792 (25006): Cannot execute statement in a READ ONLY transaction";
  const std::string del = "DELETE FROM acct WHERE id = 2";
  // A read-only session runs one statement per text: each case is texts sent one after the other, all but
  // the last of which pass; the transaction is checked after the text that begins it, before any can write.
  const std::vector<std::string> cases[] = {
      {"START TRANSACTION READ WRITE"},
      {"SET autocommit = 0", "START TRANSACTION READ WRITE"},
  };
  for (const auto& sqls : cases) {
    const std::string& last = sqls.back();
    for (std::size_t i = 0; i + 1 < sqls.size(); ++i)
      EXPECT_EQ(error_text(rt, database_execute(ro, sqls[i])), "(no error)") << sqls[i];
    EXPECT_EQ(error_text(rt, database_execute(ro, last)).substr(0, rolled_back.size()), rolled_back) << last;
    EXPECT_EQ(error_text(rt, database_execute(ro, "COMMIT")), "(no error)") << last;
    EXPECT_EQ(mariadb_client(db_, "SELECT GROUP_CONCAT(id ORDER BY id) FROM acct"), "1,2") << last;
    EXPECT_EQ(error_text(rt, database_execute(ro, "SET autocommit = 1")), "(no error)") << last;
    EXPECT_EQ(error_text(rt, database_execute(ro, del)).substr(0, refused.size()), refused) << last;
  }
  // The core's own transaction sends each text on its own: one that begins a read-write transaction inside
  // it is checked as one sent alone.
  EXPECT_EQ(error_text(rt, database_transaction(ro, {"COMMIT", "START TRANSACTION READ WRITE", del}))
                .substr(0, rolled_back.size()),
            rolled_back);
  EXPECT_EQ(mariadb_client(db_, "SELECT GROUP_CONCAT(id ORDER BY id) FROM acct"), "1,2");
  // SET TRANSACTION READ WRITE outside a transaction shows only in the transaction characteristics the
  // server reports: the next one, an autocommit DELETE, would write.
  const std::string next =
      "Other error: the statement made the next transaction read-write (SET TRANSACTION READ WRITE); the "
      "session is read-only again";
  EXPECT_EQ(error_text(rt, database_execute(ro, "SET TRANSACTION READ WRITE")), next);
  EXPECT_EQ(error_text(rt, database_execute(ro, del)).substr(0, refused.size()), refused);
  EXPECT_EQ(mariadb_client(db_, "SELECT GROUP_CONCAT(id ORDER BY id) FROM acct"), "1,2");
  // A read-only transaction is the user's: it stays open across texts until they end it.
  rt.block_on(database_execute(ro, "START TRANSACTION"));
  EXPECT_EQ(rt.block_on(database_select(ro, "SELECT COUNT(*) FROM acct")), (RowList{{std::int64_t{2}}}));
  EXPECT_EQ(rt.block_on(database_select(ro, "SELECT CAST(@@in_transaction AS CHAR)")),
            (RowList{{std::string("1")}}));
  rt.block_on(database_execute(ro, "COMMIT"));
  ro.set_readonly(true);
  rt.block_on(database_transaction(ro, {"SELECT 1", "SELECT 2"}));
}

// The session's text modes follow its sql_mode, set by the initial text or later by a text, so the core and
// the pages judge and cut text as the server reads it.
TEST_F(MySqlServer, TheSessionsTextModesFollowItsSqlMode) {
  auto cfg = config();
  cfg.initial = "SET SESSION sql_mode = CONCAT(@@sql_mode, ',ANSI_QUOTES')";
  auto c = rt.block_on(database_connect(rt, ConnectionConfig::make<ConnectionKind::MariaDB>(cfg)));
  EXPECT_EQ(database_text_modes(c), (query::TextModes{.ansi_quotes = true}));
  rt.block_on(database_execute(c, "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'"));
  EXPECT_EQ(database_text_modes(c), (query::TextModes{.no_backslash_escapes = true}));
  rt.block_on(database_execute(c, "SET SESSION sql_mode = ''"));
  EXPECT_EQ(database_text_modes(c), query::TextModes{});
  // Also from a text of an apply, whose replies are read after all its texts went out.
  rt.block_on(database_transaction(c, {"SET SESSION sql_mode = 'ANSI_QUOTES'", "SELECT 1"}));
  EXPECT_EQ(database_text_modes(c), (query::TextModes{.ansi_quotes = true}));
}

// Without an initial text the set-up is one text, which asks the server to track the sql_mode and reads it.
// It goes out as soon as the login is through and its reply comes in ahead of the first text's, in the same
// round trip: a connect waits out the greeting and the login only, and the first text no round trip more.
// Timed through a relay that holds each way's bytes 150 ms, against a later text's round trip there.
TEST_F(MySqlServer, TheSetUpTextCostsNoRoundTripOfItsOwn) {
  using Clock = std::chrono::steady_clock;
  net::testing::Relay relay(*config().host, *config().port, std::chrono::milliseconds(150));
  auto cfg = config();
  cfg.host = "127.0.0.1";
  cfg.port = relay.port();
  auto timed = [](auto&& fn) {
    const auto start = Clock::now();
    fn();
    return Clock::now() - start;
  };
  auto reply = [&](const std::shared_ptr<MySqlConnection>& c, std::string sql) {
    rt.block_on(MySqlAdapter::query_reply(c, std::move(sql)));
  };
  std::shared_ptr<MySqlConnection> c;
  const auto opening = timed([&] { c = open(cfg); });
  const auto first = timed([&] { reply(c, "SELECT 1"); });
  const auto text = timed([&] { reply(c, "SELECT 2"); });
  // Half a round trip for the greeting and one for the login; the set-up's own would make it two and a half.
  EXPECT_LT(opening, text * 2) << "connect " << opening.count() << ", text " << text.count();
  // The set-up reply read before the first text was sent would make two.
  EXPECT_LT(first, text * 3 / 2) << "first text " << first.count() << ", text " << text.count();
  // The tracking was on before the first text ran.
  auto fresh = open(cfg);
  reply(fresh, "SET SESSION sql_mode = 'ANSI_QUOTES'");
  EXPECT_EQ(mysql_text_modes(*fresh), (query::TextModes{.ansi_quotes = true}));
}

// A session may begin in modes of its own (here the server's init_connect, which runs for a user without
// SUPER): those the pages cut text by are the session's before its first text, the set-up reply read for
// them. Every way the session is used first reads that reply before its own.
TEST_F(MySqlServer, TheSessionsModesAreKnownBeforeItsFirstText) {
  auto admin = open();
  const std::string user = "qx_modes_" + db_;
  run(admin, "CREATE USER '" + user + "'@'%' IDENTIFIED BY 'm'");
  run(admin, "GRANT ALL ON " + db_ + ".* TO '" + user + "'@'%'");
  struct Undo {
    std::function<void()> undo;
    ~Undo() { undo(); }
  } undo{[&] {
    run(admin, "SET GLOBAL init_connect = ''");
    run(admin, "DROP USER '" + user + "'@'%'");
  }};
  run(admin, "SET GLOBAL init_connect = 'SET SESSION sql_mode = IF(USER() LIKE ''" + user +
                 "@%'', CONCAT(@@sql_mode, '',ANSI_QUOTES''), @@sql_mode)'");
  auto cfg = config();
  cfg.user = user;
  cfg.password = "m";
  const query::TextModes ansi{.ansi_quotes = true};
  auto connect = [&] {
    return rt.block_on(database_connect(rt, ConnectionConfig::make<ConnectionKind::MariaDB>(cfg)));
  };
  auto c = connect();
  EXPECT_EQ(rt.block_on(database_current_text_modes(c)), ansi);
  EXPECT_EQ(database_text_modes(c), ansi);

  const std::vector<std::pair<std::string, std::function<void(DatabaseConnection&)>>> first_uses = {
      {"sql_query", [&](auto& c) { rt.block_on(database_query_reply(c, "SELECT 1")); }},
      {"execute", [&](auto& c) { rt.block_on(database_execute(c, "DO 1")); }},
      {"apply", [&](auto& c) { rt.block_on(database_transaction(c, {"DO 1"})); }},
  };
  for (const auto& [name, use] : first_uses) {
    SCOPED_TRACE(name);
    auto fresh = connect();
    use(fresh);
    EXPECT_EQ(database_text_modes(fresh), ansi);
    EXPECT_EQ(rt.block_on(database_select(fresh, "SELECT @@SESSION.sql_mode LIKE '%ANSI_QUOTES%'")),
              (RowList{{std::int32_t{1}}}));
  }
}

// The connect time-out bounds the way in only: the init command and the queries after it may take longer.
TEST_F(MySqlServer, TheConnectTimeOutLeavesTheInitCommandAndQueriesUnbounded) {
  auto cfg = config();
  cfg.initial = "DO SLEEP(2.5)";
  auto options = mysql_client_options(cfg);
  options.connect_timeout = std::chrono::seconds(1);
  auto m = mysql::open_connection(options);
  std::vector<std::string> cells;
  mysql::ResultSink sink{
      [](std::vector<mysql::Field>) {},
      [&](const char* const* row, const unsigned long* lengths) { cells.emplace_back(row[0], lengths[0]); }};
  mysql::run_query(m.get(), "SELECT SLEEP(2.5)", sink);
  EXPECT_EQ(cells, std::vector<std::string>{"0"});
}

// The test server runs without TLS: a mode that asks for TLS fails instead of going on in plain text.
TEST_F(MySqlServer, TlsModesNeverFallBackToPlainText) {
  for (auto mode : {settings::MySqlTlsMode::Required, settings::MySqlTlsMode::RequiredVerify}) {
    auto cfg = config();
    cfg.tls.mode = mode;
    const auto kind = ConnectionConfig::make<ConnectionKind::MariaDB>(cfg);
    const std::string connect = error_text(rt, database_connect(rt, kind));
    const std::string test = error_text(rt, database_test(rt, kind));
    if (mode == settings::MySqlTlsMode::Required) {
      EXPECT_EQ(connect,
                "Input/output error: the TLS mode requires an encrypted connection, but the server does "
                "not offer TLS");
    }
    EXPECT_EQ(connect.rfind("Input/output error: ", 0), 0u) << connect;
    EXPECT_EQ(test.rfind("Input/output error: ", 0), 0u) << test;
  }
}

TEST(MySqlSettings, ManticoreRecordsBecomeMySqlRecords) {
  settings::ManticoreSearchConfig m;
  auto plain = mysql_record(ConnectionConfig::make<ConnectionKind::ManticoreSearch>(m));
  EXPECT_EQ(plain.port, 9306);
  EXPECT_EQ(plain.user, "");
  EXPECT_FALSE(plain.initial);
  m.readonly = true;
  EXPECT_EQ(mysql_record(ConnectionConfig::make<ConnectionKind::ManticoreSearch>(m)).initial, "SET ro = 1;");
  m.initial = "SET names utf8";
  m.port = 9400;
  auto ro = mysql_record(ConnectionConfig::make<ConnectionKind::ManticoreSearch>(m));
  EXPECT_EQ(ro.initial, "SET ro = 1; SET names utf8");
  EXPECT_EQ(ro.port, 9400);

  auto options = mysql_client_options(ro);
  EXPECT_EQ(options.host, "localhost");
  EXPECT_EQ(options.init_commands, std::vector<std::string>{"SET ro = 1; SET names utf8"});
  EXPECT_FALSE(options.read_only);  // its own "SET ro = 1" stands for the MySQL session mode
  EXPECT_FALSE(options.tls);
  EXPECT_FALSE(options.password);
}

}  // namespace
}  // namespace qx::db
