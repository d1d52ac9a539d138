/*
 * Runs PgConnection against a real PostgreSQL server described by the shared test configuration.
 * The fixture turns the asynchronous calls into blocking ones by driving each on a single
 * io_context, and its helpers reduce a query or a connect to a first row or an error text that a
 * test can compare. The tests cover session setup, result shapes, value decoding, and what happens
 * to the session after errors, unexpected replies and a killed backend. The backend's process id
 * serves as the mark of a session: the same id means it was kept, a new one means a reconnect.
 */
#include "pg/connection.h"

#include <gtest/gtest.h>

#include <cmath>

#include "net/testing/run.h"
#include "pg/error.h"
#include "pg/testing/server.h"

namespace qx::pg {
namespace {

using net::testing::run;
using testing::shared_server_config;

// Connections are locals of a test body, so they are destroyed before the fixture and its
// io_context, which their sockets depend on.
class SharedServer : public ::testing::Test {
 protected:
  // Takes the configuration by value, so a test can change its own copy between connects. A failed
  // connect leaves here as an exception, which connect_failure relies on.
  PgConnection connect(PgConfig config = shared_server_config()) {
    return std::move(*run(io_, PgConnection::connect(std::move(config))));
  }
  std::vector<PgStatementResult> query(PgConnection& c, std::string sql) {
    // The coroutine reads c and sql through the closure, a temporary that lives until this full
    // expression ends. That is long enough because run drives the coroutine to its end before
    // returning.
    return run(io_, [&c, sql]() -> asio::awaitable<std::vector<PgStatementResult>> {
      co_return co_await c.simple_query(sql);
    }());
  }
  // The first row of the first result set, as text (NULL as "<null>").
  std::vector<std::string> first_row(PgConnection& c, std::string sql) {
    auto results = query(c, std::move(sql));
    // Needs a statement that returns rows first in the text: at(0) throws when there is no result,
    // and std::get throws when the first one is a command. The reference points into results,
    // which must stay alive through the loop.
    const auto& rows = std::get<PgRows>(results.at(0));
    std::vector<std::string> out;
    for (std::size_t i = 0; i < rows.fields.size(); ++i)
      out.push_back(rows.value(0, i) ? std::string(*rows.value(0, i)) : "<null>");
    return out;
  }
  // Success comes back as "no error" instead of failing here, so the caller's comparison shows it
  // next to the expected text. Exceptions other than PgError pass through and fail the test.
  std::string failure(PgConnection& c, std::string sql) {
    try {
      query(c, std::move(sql));
    } catch (const PgError& e) {
      return e.what();
    }
    return "no error";
  }
  std::string connect_failure(PgConfig config) {
    try {
      connect(std::move(config));
    } catch (const PgError& e) {
      return e.what();
    }
    return "no error";
  }

  asio::io_context io_;
};

TEST_F(SharedServer, StartupSetsTheSessionParameters) {
  auto c = connect();
  // Asks the server for the values in force, which shows that the startup parameters were accepted
  // and not merely sent.
  EXPECT_EQ(first_row(c,
                      "SELECT current_setting('application_name'), current_setting('DateStyle'), "
                      "current_setting('TimeZone'), current_setting('extra_float_digits'), "
                      "current_setting('client_encoding')"),
            (std::vector<std::string>{"qx-test", "ISO, MDY", "UTC", "2", "UTF8"}));
}

TEST_F(SharedServer, GivesOneResultPerStatementWithCounts) {
  auto c = connect();
  auto results = query(c,
                       "CREATE TEMP TABLE t(a int);"
                       "DO $$ BEGIN RAISE NOTICE 'invisible'; END $$;"
                       "INSERT INTO t VALUES (1), (2), (3);"
                       "UPDATE t SET a = a + 10 WHERE a > 1;"
                       "SELECT a FROM t ORDER BY a;"
                       "SELECT 'x' AS y, NULL::int AS z");
  // Six statements give eight entries, because each SELECT adds its rows and then its command: the
  // rows stand at 4 and 6, their commands at 5 and 7. The notice adds none.
  ASSERT_EQ(results.size(), 8u);
  auto count = [&](std::size_t i) { return std::get<PgCommand>(results[i]).rows_affected; };
  EXPECT_EQ(count(0), 0u);
  EXPECT_EQ(count(1), 0u);
  EXPECT_EQ(count(2), 3u);
  EXPECT_EQ(count(3), 2u);
  const auto& a = std::get<PgRows>(results[4]);
  ASSERT_EQ(a.row_count, 3u);
  // The update turns 1, 2, 3 into 1, 12, 13, so the third row in order is 13. Values arrive as
  // text.
  EXPECT_EQ(a.value(2, 0), "13");
  EXPECT_EQ(a.columns.at(0).type_name, "int4");
  EXPECT_EQ(count(5), 0u);  // SELECT 3 carries no count we use
  const auto& y = std::get<PgRows>(results[6]);
  EXPECT_EQ(y.fields.at(0).name, "y");
  // A NULL is an empty optional, not an empty string.
  EXPECT_EQ(y.value(0, 1), std::nullopt);
}

TEST_F(SharedServer, DecodesAValueOfEveryDecodedType) {
  auto c = connect();
  auto results = query(
      c,
      "SELECT true, '\\x00ff10'::bytea, 32767::int2, '-2147483648'::int4, 9223372036854775807::int8,"
      " 4000000000::oid, 1.5::float4, 'NaN'::float8, '-Infinity'::float8, 0.1::float8,"
      " 123456789012345678901234567890.123456789012345678901234567890::numeric,"
      " 'grüße 日本 🙂'::text, '{\"b\": 2, \"a\": [1, null]}'::jsonb, '{\"b\": 2, \"a\": 1}'::json,"
      " ARRAY[1, NULL, 3]::int4[], ARRAY['a b', NULL, 'ü']::text[], NULL::int4,"
      " '2024-02-29'::date, '2024-02-29 13:14:15.5+02'::timestamptz,"
      " 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid, '1 day 02:00'::interval");
  const auto& rows = std::get<PgRows>(results.at(0));
  std::vector<PgValue> values;
  for (std::size_t i = 0; i < rows.columns.size(); ++i)
    values.push_back(decode_text_value(rows.columns[i], rows.value(0, i)));
  // One entry per selected column, in the same order. Numeric stays text so that no digit is lost,
  // jsonb is laid out again with sorted keys while json keeps its spelling, and 13:14:15.5+02
  // becomes 11:14:15.5+00 because the session runs in UTC.
  std::vector<PgValue> expected = {
      true,
      PgBytes{{0x00, 0xff, 0x10}},
      std::int16_t{32767},
      std::int32_t{INT32_MIN},
      std::int64_t{INT64_MAX},
      std::uint32_t{4000000000u},
      1.5f,
      0.0,  // NaN, checked below
      -HUGE_VAL,
      0.1,
      std::string("123456789012345678901234567890.123456789012345678901234567890"),
      std::string("grüße 日本 🙂"),
      std::string("{\n  \"a\": [\n    1,\n    null\n  ],\n  \"b\": 2\n}"),
      std::string("{\"b\": 2, \"a\": 1}"),
      std::string("{1,NULL,3}"),
      std::string("{\"a b\",NULL,ü}"),
      PgValue{},
      std::string("2024-02-29"),
      std::string("2024-02-29 11:14:15.5+00"),
      std::string("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"),
      std::string("1 day 02:00:00"),
  };
  // The loop indexes both vectors with one counter, so a difference in size has to stop the test
  // here.
  ASSERT_EQ(values.size(), expected.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // NaN compares unequal even to itself, so column 7 needs its own check and its expected entry
    // only holds the place.
    if (i == 7)
      EXPECT_TRUE(std::isnan(std::get<double>(values[i])));
    else
      EXPECT_EQ(values[i], expected[i]) << "column " << i << " (" << rows.columns[i].type_name << ")";
  }
  std::vector<std::string> names;
  for (const auto& col : rows.columns) names.push_back(col.type_name);
  // Array types carry a leading underscore, and the NULL in column 16 still reports int4, since
  // the type belongs to the column and not to the value.
  EXPECT_EQ(names, (std::vector<std::string>{"bool",        "bytea",  "int2",    "int4",   "int8",    "oid",
                                             "float4",      "float8", "float8",  "float8", "numeric", "text",
                                             "jsonb",       "json",   "_int4",   "_text",  "int4",    "date",
                                             "timestamptz", "uuid",   "interval"}));
}

TEST_F(SharedServer, EmptyTextGivesNoResults) {
  auto c = connect();
  // The server answers text without a statement with EmptyQueryResponse, which must not turn into
  // a result.
  EXPECT_TRUE(query(c, "").empty());
  EXPECT_TRUE(query(c, "  \n ").empty());
}

TEST_F(SharedServer, ServerErrorCarriesItsFieldsAndKeepsTheSession) {
  auto c = connect();
  std::string pid = first_row(c, "SELECT pg_backend_pid()")[0];
  std::string text = failure(c, "SELECT 1; SELECT * FROM nope");
  // Position counts characters from 1 over the whole text sent, including the first statement,
  // which puts "nope" at 25. The check stops at File because the source path and line depend on
  // the server build.
  EXPECT_TRUE(
      text.starts_with("Severity: ERROR, Code: 42P01, Message: relation \"nope\" does not exist, "
                       "Position: 25, File: "))
      << text;
  EXPECT_NE(text.find(", Routine: parserOpenTable"), std::string::npos) << text;
  // An unchanged process id shows that an ordinary ERROR did not cost the session.
  EXPECT_EQ(first_row(c, "SELECT pg_backend_pid()")[0], pid);
}

TEST_F(SharedServer, LooksUpOtherTypesOncePerConnection) {
  auto admin = connect();
  // Types outlive the session that creates them, so a run that stopped halfway may have left
  // either name behind.
  query(admin,
        "DROP TYPE IF EXISTS qx_mood CASCADE; DROP TYPE IF EXISTS qx_mood_renamed CASCADE;"
        "CREATE TYPE qx_mood AS ENUM ('happy', 'sad')");
  auto c = connect();
  // This lookup must come before the rename below, since it is what puts the old name into c's
  // cache.
  auto first = query(c, "SELECT 'happy'::qx_mood AS m, 'sad'::qx_mood AS n");
  const auto& rows = std::get<PgRows>(first[0]);
  EXPECT_FALSE(rows.columns[0].builtin);
  EXPECT_EQ(rows.columns[0].type_name, "qx_mood");
  EXPECT_EQ(rows.columns[1].type_name, "qx_mood");
  // A renamed type keeps its OID: a connection that looked it up before still shows the cached name.
  query(admin, "ALTER TYPE qx_mood RENAME TO qx_mood_renamed");
  auto second = query(c, "SELECT 'happy'::qx_mood_renamed");
  EXPECT_EQ(std::get<PgRows>(second[0]).columns[0].type_name, "qx_mood");
  // A new connection starts with nothing cached, so it asks the server and sees the new name.
  auto fresh = connect();
  EXPECT_EQ(std::get<PgRows>(query(fresh, "SELECT 'happy'::qx_mood_renamed")[0]).columns[0].type_name,
            "qx_mood_renamed");
  query(admin, "DROP TYPE qx_mood_renamed");
}

TEST_F(SharedServer, UnexpectedRepliesReconnectAndReportTheMessage) {
  auto c = connect();
  // COPY needs an existing table to get as far as CopyInResponse; otherwise the server would
  // answer with an ordinary error. The table is temporary and vanishes with the session.
  query(c, "CREATE TEMP TABLE t(a int)");
  std::string pid = first_row(c, "SELECT pg_backend_pid()")[0];
  EXPECT_EQ(
      failure(c, "COPY t FROM STDIN"),
      "Message error: expected 'RowDescription, DataRow, CommandComplete, ErrorResponse, ReadyForQuery, "
      "EmptyQueryResponse' but received 'CopyInResponse { format: 0, columns: 1 }'");
  // The new id proves the reconnect, and it is also needed below: a session that notifies itself
  // receives its own process id in the notification.
  std::string new_pid = first_row(c, "SELECT pg_backend_pid()")[0];
  EXPECT_NE(new_pid, pid);
  EXPECT_NE(failure(c, "LISTEN qx_channel; NOTIFY qx_channel, 'hi'")
                .find("received 'NotificationResponse { process_id: " + new_pid +
                      ", channel: \"qx_channel\", payload: \"hi\" }'"),
            std::string::npos);
  // The notification forced another reconnect, and the same object must still answer.
  EXPECT_EQ(first_row(c, "SELECT 7")[0], "7");
}

TEST_F(SharedServer, SessionKilledMidQueryGivesTheServerWordsAndTheNextQueryWorks) {
  auto victim = connect();
  auto admin = connect();
  std::string pid = first_row(victim, "SELECT pg_backend_pid()")[0];
  std::string error;
  // Only starts the sleeping query. It advances whenever io_ runs, which the admin coroutine below
  // sees to, and error and victim are captured by reference, so both must outlive it.
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        try {
          co_await victim.simple_query("SELECT pg_sleep(60)");
        } catch (const PgError& e) {
          error = e.what();
        }
      },
      asio::detached);
  auto killed = run(io_, [&]() -> asio::awaitable<bool> {
    // Wait for the sleep to be running, then end that backend; bounded so a broken server fails the test.
    for (int i = 0; i < 5000; ++i) {
      // The filter on query text and active state matches only once the sleep is really running.
      // Terminating earlier would hit an idle session and test something else. One row means the
      // signal was sent.
      auto r = co_await admin.simple_query(
          "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid = " + pid +
          " AND query = 'SELECT pg_sleep(60)' AND state = 'active'");
      if (std::get<PgRows>(r[0]).row_count == 1) co_return true;
    }
    co_return false;
  }());
  ASSERT_TRUE(killed);
  // After a run that stopped or ran out of work, run() returns at once until the context is
  // restarted.
  io_.restart();
  io_.run();  // lets the victim's query finish with its failure and reconnect
  // The expected text is 98 characters long; what follows File depends on the server build. If the
  // query had not failed, error would be empty and the comparison would show that.
  EXPECT_EQ(
      error.substr(0, 98),
      "Severity: FATAL, Code: 57P01, Message: terminating connection due to administrator command, File: ");
  EXPECT_NE(first_row(victim, "SELECT pg_backend_pid()")[0], pid);
}

TEST_F(SharedServer, InitialSqlRunsAfterStartup) {
  PgConfig config = shared_server_config();
  config.initial = "";
  auto c = connect(config);
  EXPECT_EQ(first_row(c, "SELECT 1")[0], "1");
  config.initial = "SET search_path TO qx_nowhere, public";
  auto d = connect(config);
  EXPECT_EQ(first_row(d, "SHOW search_path")[0], "qx_nowhere, public");
  // A connection whose initial SQL fails is not handed out: the connect itself reports the
  // server's error.
  config.initial = "SELEC 1";
  EXPECT_TRUE(connect_failure(config).starts_with(
      "Severity: ERROR, Code: 42601, Message: syntax error at or near \"SELEC\""));
}

// The connect time-out bounds the way in only: the initial SQL and the queries after it may take longer.
TEST_F(SharedServer, TheConnectTimeOutLeavesTheInitialSqlAndQueriesUnbounded) {
  PgConfig config = shared_server_config();
  config.connect_timeout = std::chrono::seconds(2);
  // At 2.5 s the sleep outlasts the 2 s limit, so a connect timer still running at this stage
  // would end it. The query below repeats this for the time after the connect.
  config.initial = "SELECT pg_sleep(2.5)";
  auto c = connect(config);
  EXPECT_EQ(first_row(c, "SELECT 1 FROM pg_sleep(2.5)")[0], "1");
}

TEST_F(SharedServer, ConnectFailuresSayWhy) {
  PgConfig config = shared_server_config();
  config.database = "qx_no_such_db";
  EXPECT_TRUE(connect_failure(config).starts_with(
      "Severity: FATAL, Code: 3D000, Message: database \"qx_no_such_db\" does not exist"))
      << connect_failure(config);

  // This server has no TLS: Preferred carries on in plain text, Required refuses.
  config = shared_server_config();
  config.tls_mode = PgTlsMode::Preferred;
  auto c = connect(config);
  // Asks the server whether this session is encrypted, which shows that the fallback really
  // happened.
  EXPECT_EQ(first_row(c, "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()")[0], "false");
  config.tls_mode = PgTlsMode::Required;
  EXPECT_EQ(connect_failure(config), "TLS error: server does not support TLS, ");

  // Binding to port 0 makes the system pick a free port. The number must be read before the close,
  // and afterwards nobody listens there, so the connect is refused. TLS is still Required here,
  // but the refusal comes before any TLS request.
  asio::ip::tcp::acceptor probe(io_, {asio::ip::make_address("127.0.0.1"), 0});
  config.port = probe.local_endpoint().port();
  probe.close();
  EXPECT_EQ(connect_failure(config), "IO error: Connection refused");
}

}  // namespace
}  // namespace qx::pg
