#include "db/postgres/postgres.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "db/connect.h"
#include "db/dispatch.h"
#include "db/result_names.h"
#include "db/testing/error_text.h"
#include "net/testing/cert_factory.h"
#include "net/testing/relay.h"
#include "pg/testing/server.h"
#include "query/commands.h"
#include "result/error.h"
#include "support/runtime.h"
#include "testing/command_output.h"

namespace qx::db {
namespace {

using settings::ConnectionConfig;
using settings::ConnectionKind;

using testing::kind_and_text;

TEST(PostgresSettings, FillTheClientSettingsWithEachKindsDefaults) {
  settings::PostgresConfig record;
  record.user = "u";
  record.database = "d";
  record.initial = "SET x = 1";
  auto pg = postgres_pg_config(ConnectionConfig::make<ConnectionKind::PostgreSQL>(record));
  EXPECT_EQ(pg.host, "localhost");
  EXPECT_EQ(pg.port, 5432);
  EXPECT_EQ(pg.password, std::optional<std::string>(""));
  EXPECT_EQ(pg.application_name, std::optional<std::string>("Quarnetix"));
  EXPECT_EQ(pg.extra_float_digits, std::optional<std::string>("2"));
  EXPECT_EQ(pg.initial, record.initial);
  EXPECT_EQ(pg.database, "d");
  EXPECT_EQ(postgres_pg_config(ConnectionConfig::make<ConnectionKind::CockroachDB>(record)).port, 26257);
  record.port = 6000;
  record.host = "db.example";
  EXPECT_EQ(postgres_pg_config(ConnectionConfig::make<ConnectionKind::PostgreSQL>(record)).port, 6000);
  EXPECT_EQ(postgres_pg_config(ConnectionConfig::make<ConnectionKind::PostgreSQL>(record)).host,
            "db.example");

  settings::QuestDbConfig quest;
  quest.user = "admin";
  auto q = postgres_pg_config(ConnectionConfig::make<ConnectionKind::QuestDB>(quest));
  EXPECT_EQ(q.port, 8812);
  EXPECT_EQ(q.database, "");
  EXPECT_EQ(q.initial, std::nullopt);

  // The session mode goes to the kinds whose servers have it; QuestDB's has none.
  EXPECT_FALSE(pg.read_only);
  record.readonly = true;
  quest.readonly = true;
  EXPECT_TRUE(postgres_pg_config(ConnectionConfig::make<ConnectionKind::PostgreSQL>(record)).read_only);
  EXPECT_TRUE(postgres_pg_config(ConnectionConfig::make<ConnectionKind::CockroachDB>(record)).read_only);
  EXPECT_FALSE(postgres_pg_config(ConnectionConfig::make<ConnectionKind::QuestDB>(quest)).read_only);
}

TEST(PostgresSettings, CertificateTextsFailBeforeAnyTraffic) {
  net::testing::TestCa ca;
  auto leaf = ca.issue("client", {});
  auto with_tls = [](std::optional<std::string> cert, std::optional<std::string> key,
                     std::optional<std::string> root) {
    settings::PostgresConfig record;
    record.tls.mode = settings::PostgresTlsMode::VerifyFull;
    record.tls.config = {cert, key, root};
    return postgres_pg_config(ConnectionConfig::make<ConnectionKind::PostgreSQL>(record));
  };
  // A certificate without its key is ignored rather than refused.
  EXPECT_FALSE(with_tls(leaf.certificate, std::nullopt, std::nullopt).identity);
  EXPECT_TRUE(with_tls(leaf.certificate, leaf.key, ca.certificate_pem()).identity);
  EXPECT_EQ(with_tls(std::nullopt, std::nullopt, std::nullopt).tls_mode, pg::PgTlsMode::VerifyFull);
  EXPECT_EQ(
      kind_and_text([&] { with_tls(std::nullopt, std::nullopt, ca.certificate_pem() + leaf.certificate); }),
      "Postgres: TLS error: invalid root certificate, expected one certificate, found 2");
  EXPECT_EQ(kind_and_text([&] { with_tls(std::nullopt, std::nullopt, leaf.key); }),
            "Postgres: TLS error: invalid root certificate, no start line");
  EXPECT_EQ(kind_and_text([&] { with_tls("garbage", leaf.key, std::nullopt); }),
            "Postgres: TLS error: invalid client certificate, no start line");
}

class PostgresAdapter : public ::testing::Test {
 protected:
  ConnectionConfig config(std::optional<std::string> initial = std::nullopt, bool readonly = false) {
    auto shared = pg::testing::shared_server_config();
    settings::PostgresConfig record;
    record.host = shared.host;
    record.port = shared.port;
    record.user = shared.user;
    record.database = "postgres";
    record.initial = std::move(initial);
    record.readonly = readonly;
    return ConnectionConfig::make<ConnectionKind::PostgreSQL>(record);
  }
  DatabaseConnection connect(ConnectionConfig c) {
    return runtime_.block_on(database_connect(runtime_, std::move(c)));
  }
  QueryResult query(DatabaseConnection& c, std::string sql) {
    return runtime_.block_on(database_query(c, sql));
  }
  RowList select(DatabaseConnection& c, std::string sql) {
    return runtime_.block_on(database_select(c, sql));
  }
  void transaction(DatabaseConnection& c, std::vector<std::string> sqls) {
    runtime_.block_on(database_transaction(c, std::move(sqls)));
  }
  CountedOutcome counted(DatabaseConnection& c, std::vector<std::string> sqls, ExpectedCounts expected) {
    return runtime_.block_on(database_counted_transaction(c, std::move(sqls), std::move(expected)));
  }

  Runtime runtime_{2, 1};
};

// What the command-line client prints for one statement on the shared server, from outside the program.
std::string psql(const std::string& sql) {
  auto shared = pg::testing::shared_server_config();
  std::string command = pg::testing::require_env("QX_PG_BIN") + "/psql -X -At -h " + shared.host + " -p " +
                        std::to_string(shared.port) + " -U " + shared.user + " -d postgres -c \"" + sql +
                        "\" 2>&1";
  return test_support::command_output(command);
}

TEST_F(PostgresAdapter, QueryShowsTheFirstResultSetAndSumsTheCounts) {
  auto c = connect(config());
  auto result = query(c,
                      "CREATE TEMP TABLE t(id int, name text, price numeric, data bytea);"
                      "INSERT INTO t VALUES (1, 'ä', 12.50, '\\x01'), (2, NULL, 1e-20, NULL);"
                      "SELECT id, name, price, data FROM t ORDER BY id;"
                      "UPDATE t SET id = id + 10;"
                      "SELECT 'second'");
  EXPECT_EQ(result.columns,
            (std::vector<Column>{{"id", "int4"}, {"name", "text"}, {"price", "numeric"}, {"data", "bytea"}}));
  EXPECT_EQ(result.rows,
            (RowList{{std::int32_t{1}, std::string("ä"), std::string("12.50"), SqlBytes{1}},
                     {std::int32_t{2}, SqlValue(), std::string("0.00000000000000000001"), SqlValue()}}));
  EXPECT_EQ(result.rows_affected, std::optional<std::uint64_t>(4));

  auto none = query(c, "SET application_name = 'x'");
  EXPECT_TRUE(none.columns.empty());
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.rows_affected, std::optional<std::uint64_t>(0));

  EXPECT_EQ(select(c, "INSERT INTO t VALUES (3); SELECT 1 AS a; SELECT 2"), (RowList{{std::int32_t{1}}}));
  EXPECT_TRUE(select(c, "DELETE FROM t WHERE id = 3").empty());
  runtime_.block_on(database_execute(c, "SELECT * FROM t"));
}

TEST_F(PostgresAdapter, RepliesEncodeTheSameDocumentAsTheRowModel) {
  auto c = connect(config());
  std::string sql =
      "SELECT g, g::int2 AS s, g::int8 * 1000000000000 AS l, g::oid AS o, g / 3.0 AS n, (g / 3.0)::float4 AS "
      "f,"
      " (g / 7.0)::float8 AS d, g % 2 = 0 AS b, repeat('é', g) AS t, CASE WHEN g = 2 THEN NULL ELSE g END AS "
      "z,"
      " decode(lpad(to_hex(g), 2, '0'), 'hex') AS y, ('{\"k\":' || g || '}')::jsonb AS j, ARRAY[g, g] AS a,"
      " CASE WHEN g % 3 = 0 THEN NULL WHEN g = 1 THEN ''::bytea"
      " ELSE decode(repeat(lpad(to_hex(g % 256), 2, '0'), g), 'hex') END AS w"
      " FROM generate_series(1, 300) g";
  runtime_.block_on(database_execute(c, "CREATE TYPE pg_temp.qx_mood AS ENUM ('ok')"));
  // Rows are encoded as they arrive: also when a later statement returns rows too (only the first set is
  // shown), when none come, and for a type looked up in the catalog after the rows.
  for (const std::string& text :
       {sql, std::string("SELECT 1 AS a, 'x' AS b; SELECT g FROM generate_series(1, 5) g"),
        std::string("SELECT 1 AS a WHERE false"), std::string("SELECT 'ok'::pg_temp.qx_mood AS m, 2 AS n")}) {
    EXPECT_EQ(runtime_.block_on(database_select_reply(c, text)), encode_select_document(select(c, text)))
        << text;
    auto model = query(c, text);
    auto reply = runtime_.block_on(database_query_reply(c, text));
    auto expected = encode_query_document(model);
    ASSERT_EQ(reply.size(), expected.size()) << text;
    // The duration closes the document and differs between two runs.
    EXPECT_TRUE(std::equal(reply.begin(), reply.end() - 4, expected.begin())) << text;
  }
}

TEST_F(PostgresAdapter, RepliesRefuseABytesValueAsTheRowModelDoes) {
  auto c = connect(config("SET bytea_output = 'escape'"));
  const std::string sql = "SELECT g, decode('ab', 'hex') AS y FROM generate_series(1, 3) g";
  const std::string expected = "PostgresValue: Invalid bytes: bytes must start with '\\x'";
  EXPECT_EQ(kind_and_text([&] { select(c, sql); }), expected);
  EXPECT_EQ(kind_and_text([&] { runtime_.block_on(database_query_reply(c, sql)); }), expected);
  EXPECT_EQ(kind_and_text([&] { runtime_.block_on(database_select_reply(c, sql)); }), expected);
  // The connection stays in step after the refusal.
  EXPECT_EQ(select(c, "SELECT 1 AS a"), (RowList{{std::int32_t{1}}}));
}

TEST_F(PostgresAdapter, TransactionKeepsStatementsApartAndRunsThemAtomically) {
  auto c = connect(config("SET log_statement = 'all'"));
  std::string pid = std::get<std::string>(select(c, "SELECT pg_backend_pid()::text")[0][0].v);
  transaction(c, {"CREATE TEMP TABLE tx(a int)", "INSERT INTO tx VALUES (1);", "INSERT INTO tx VALUES (2)"});
  EXPECT_EQ(select(c, "SELECT count(*)::int4 FROM tx"), (RowList{{std::int32_t{2}}}));

  std::string failed = kind_and_text([&] {
    transaction(c, {"INSERT INTO tx VALUES (3)", "SELECT * FROM nope"});
  });
  EXPECT_TRUE(
      failed.starts_with("Postgres: Severity: ERROR, Code: 42P01, Message: relation \"nope\" does not exist"))
      << failed;
  EXPECT_EQ(select(c, "SELECT count(*)::int4 FROM tx"), (RowList{{std::int32_t{2}}}));
  transaction(c, {});

  std::ifstream in(pg::testing::require_env("QX_SERVERS_DIR") + "/postgres/server.log");
  std::stringstream log;
  log << in.rdbuf();
  // The server log continues a multi-line statement on lines that begin with a tab.
  EXPECT_NE(log.str().find("[" + pid +
                           "] LOG:  statement: CREATE TEMP TABLE tx(a int);\n\tINSERT INTO tx VALUES "
                           "(1);INSERT INTO tx VALUES (2)\n"),
            std::string::npos);
  EXPECT_NE(
      log.str().find("[" + pid + "] LOG:  statement: INSERT INTO tx VALUES (3);\n\tSELECT * FROM nope\n"),
      std::string::npos);
}

// The text check cannot see what a function does: the server's session mode refuses its write, after an
// initial text that writes, and again after a reconnect.
TEST_F(PostgresAdapter, ReadOnlyConnectionRefusesAWriteInsideAFunctionOnTheServer) {
  const std::string tag = std::to_string(::getpid());
  const std::string acct = "qx_ro_acct_" + tag, opened = "qx_ro_opened_" + tag, wipe = "qx_ro_wipe_" + tag;
  const std::string seq = "qx_ro_seq_" + tag;
  auto admin = connect(config());
  runtime_.block_on(database_execute(
      admin, "DROP TABLE IF EXISTS " + acct + ", " + opened + "; DROP SEQUENCE IF EXISTS " + seq +
                 "; CREATE SEQUENCE " + seq + "; CREATE TABLE " + acct + " (id int); INSERT INTO " + acct +
                 " VALUES (1), (2); CREATE TABLE " + opened + " (pid int); CREATE OR REPLACE FUNCTION " +
                 wipe + "() RETURNS int LANGUAGE sql AS 'DELETE FROM " + acct +
                 " WHERE id = 2 RETURNING 1'"));

  auto ro = connect(config("INSERT INTO " + opened + " VALUES (pg_backend_pid())", true));
  EXPECT_EQ(select(ro, "SHOW default_transaction_read_only"), (RowList{{std::string("on")}}));
  const std::string refused =
      "Postgres: Severity: ERROR, Code: 25006, Message: cannot execute DELETE in a "
      "read-only transaction";
  EXPECT_EQ(kind_and_text([&] { select(ro, "SELECT " + wipe + "()"); }).substr(0, refused.size()), refused);
  EXPECT_NE(kind_and_text([&] {
              select(ro, "SELECT nextval('" + seq + "')");
            }).find("Code: 25006, Message: cannot execute nextval() in a read-only transaction"),
            std::string::npos);
  EXPECT_EQ(psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + acct), "1,2");

  // The server ends the session: the next statement fails and reconnects, and the new session is read-only
  // too, its initial text run again.
  std::string pid = std::get<std::string>(select(ro, "SELECT pg_backend_pid()::text")[0][0].v);
  EXPECT_EQ(psql("SELECT pg_terminate_backend(" + pid + ")"), "t");
  EXPECT_NE(kind_and_text([&] { select(ro, "SELECT 1"); }), "no error");
  EXPECT_NE(std::get<std::string>(select(ro, "SELECT pg_backend_pid()::text")[0][0].v), pid);
  EXPECT_EQ(kind_and_text([&] { select(ro, "SELECT " + wipe + "()"); }).substr(0, refused.size()), refused);
  EXPECT_EQ(psql("SELECT count(*) FROM " + opened), "2");
  EXPECT_EQ(psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + acct), "1,2");

  // The same call on a writable connection writes.
  auto writable = connect(config());
  EXPECT_EQ(select(writable, "SELECT " + wipe + "()"), (RowList{{std::int32_t{1}}}));
  EXPECT_EQ(psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + acct), "1");
  runtime_.block_on(database_execute(
      admin, "DROP FUNCTION " + wipe + "(); DROP TABLE " + acct + ", " + opened + "; DROP SEQUENCE " + seq));
}

// A statement may turn the session's read-only mode off, directly or inside a function: the server reports
// it, and the mode is set back before anything else runs, failing that statement. The text check refuses the
// calls that turn it off or write where it holds (large objects, dblink); whatever passes it changes nothing.
TEST_F(PostgresAdapter, ReadOnlyConnectionTakesTheModeBackAndRefusesTheCallsThatUndoIt) {
  const std::string tag = std::to_string(::getpid());
  const std::string acct = "qx_ro2_acct_" + tag, wipe = "qx_ro2_wipe_" + tag, unlock = "qx_ro2_unlock_" + tag;
  auto admin = connect(config());
  runtime_.block_on(database_execute(
      admin, "CREATE EXTENSION IF NOT EXISTS dblink; DROP TABLE IF EXISTS " + acct + "; CREATE TABLE " +
                 acct + " (id int); INSERT INTO " + acct + " VALUES (1), (2); CREATE OR REPLACE FUNCTION " +
                 wipe + "() RETURNS int LANGUAGE sql AS 'DELETE FROM " + acct +
                 " WHERE id = 2 RETURNING 1'; CREATE OR REPLACE FUNCTION " + unlock +
                 "() RETURNS text LANGUAGE sql AS "
                 "'SELECT set_config(''default_transaction_read_only'', ''off'', false)'"));
  const std::string object =
      std::get<std::string>(select(admin, "SELECT lo_from_bytea(0, 'abc')::text")[0][0].v);
  const auto stays = [&] {
    EXPECT_EQ(psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + acct), "1,2");
    EXPECT_EQ(psql("SELECT encode(lo_get(" + object + "), 'escape')"), "abc");
  };

  auto ro = connect(config(std::nullopt, true));
  ro.set_readonly(false);  // the server's mode alone: the core's text check would refuse set_config
  const std::string undone =
      "Postgres: Message error: the statement made the read-only session writable "
      "(default_transaction_read_only = off); the session is read-only again";
  const std::string refused =
      "Postgres: Severity: ERROR, Code: 25006, Message: cannot execute DELETE in a read-only transaction";
  const struct {
    std::string sql, error;
  } undoing[] = {
      {"SELECT set_config('default_transaction_read_only', 'off', false)", undone},
      {"SELECT " + unlock + "()", undone},
      // A read-only session runs one statement per text: the server refuses this one whole.
      {"SELECT " + unlock + "(); SELECT " + wipe + "()",
       "Postgres: Severity: ERROR, Code: 42601, Message: cannot insert multiple commands into a prepared "
       "statement"},
  };
  for (const auto& k : undoing) {
    EXPECT_EQ(kind_and_text([&] { select(ro, k.sql); }).substr(0, k.error.size()), k.error) << k.sql;
    EXPECT_EQ(select(ro, "SHOW default_transaction_read_only"), (RowList{{std::string("on")}})) << k.sql;
    EXPECT_EQ(kind_and_text([&] { select(ro, "SELECT " + wipe + "()"); }).substr(0, refused.size()), refused);
    stays();
  }

  // As the pages run a statement on a read-only connection: the text check first.
  const auto shared = pg::testing::shared_server_config();
  const std::string other_session = "host=" + shared.host + " port=" + std::to_string(shared.port) +
                                    " user=" + shared.user + " dbname=postgres";
  const std::string checked[] = {
      "SELECT set_config('default_transaction_read_only', 'off', false)",
      "SELECT lo_put(" + object + ", 0, 'X')",
      "SELECT lo_unlink(" + object + ")",
      "SELECT lo_create(0)",
      "SELECT lo_from_bytea(0, 'x')",
      "SELECT dblink_exec('" + other_session + "', 'DELETE FROM " + acct + "')",
  };
  const std::string objects = psql("SELECT count(*) FROM pg_largeobject_metadata");
  for (const auto& sql : checked) {
    const bool passes = query::statement_readonly(query::Dialect::PostgreSQL, sql);
    EXPECT_FALSE(passes) << sql;
    if (passes) kind_and_text([&] { select(ro, sql); });
    stays();
  }
  EXPECT_EQ(psql("SELECT count(*) FROM pg_largeobject_metadata"), objects);

  runtime_.block_on(database_execute(admin, "SELECT lo_unlink(" + object + "); DROP FUNCTION " + wipe +
                                                "(); DROP FUNCTION " + unlock + "(); DROP TABLE " + acct));
}

// An apply on a session with no transaction of its own commits or rolls back whole and leaves none open; on
// one inside the user's transaction it runs under a savepoint and leaves that transaction to the user: the
// user's own row and the applied edits reach other sessions only with the user's COMMIT, and a refusal or a
// failed statement takes back only the apply's edits.
TEST_F(PostgresAdapter, AnApplyEndsOnlyTheTransactionItOpened) {
  const std::string table = "qx_apply_" + std::to_string(::getpid());
  const std::string rows = "SELECT id || '|' || v FROM " + table + " ORDER BY id";
  auto set = [&](int id, const std::string& v) {
    return "UPDATE " + table + " SET v = '" + v + "' WHERE id = " + std::to_string(id) + ";";
  };
  struct Case {
    const char* name;
    std::vector<std::string> sqls;
    bool counted;
    std::optional<std::size_t> refused;  // the index of the count that differs
    const char* error;                   // the start of the failure's text
    std::string after;                   // the rows once the apply is over
  };
  const std::vector<Case> cases = {
      {"applied", {set(1, "e1"), set(2, "e2")}, true, {}, nullptr, "1|e1\n2|e2"},
      {"refused", {set(1, "e1"), set(5, "e5"), set(2, "e2")}, true, 1, nullptr, "1|a\n2|b"},
      {"failed",
       {set(1, "e1"), "INSERT INTO " + table + " VALUES (2, 'dup');", set(2, "e2")},
       true,
       {},
       "Postgres: Severity: ERROR, Code: 23505",
       "1|a\n2|b"},
      {"applied without counts", {set(1, "e1"), set(2, "e2")}, false, {}, nullptr, "1|e1\n2|e2"},
      {"failed without counts",
       {set(1, "e1"), "INSERT INTO " + table + " VALUES (2, 'dup');"},
       false,
       {},
       "Postgres: Severity: ERROR, Code: 23505",
       "1|a\n2|b"},
  };
  auto c = connect(config());
  auto read_inside = [&] {
    std::string out;
    for (const auto& row : select(c, rows))
      out += (out.empty() ? "" : "\n") + std::get<std::string>(row[0].v);
    return out;
  };
  for (bool in_user_transaction : {false, true})
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(k.name) + (in_user_transaction ? ", in the user's transaction" : ""));
      psql("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
           " (id int PRIMARY KEY, v text); INSERT INTO " + table + " VALUES (1, 'a'), (2, 'b')");
      std::string user_row;
      if (in_user_transaction) {
        runtime_.block_on(database_execute(c, "BEGIN"));
        runtime_.block_on(database_execute(c, "INSERT INTO " + table + " VALUES (9, 'user')"));
        user_row = "\n9|user";
      }
      std::string failure = kind_and_text([&] {
        if (!k.counted) return transaction(c, k.sqls);
        auto outcome = counted(c, k.sqls, ExpectedCounts(k.sqls.size(), 1));
        EXPECT_EQ(outcome.in_open_transaction, in_user_transaction);
        EXPECT_EQ(outcome.mismatch.has_value(), k.refused.has_value());
        if (outcome.mismatch && k.refused) {
          EXPECT_EQ(outcome.mismatch->index, *k.refused);
          EXPECT_EQ(outcome.mismatch->affected, 0u);
        }
      });
      if (k.error)
        EXPECT_TRUE(failure.starts_with(k.error)) << failure;
      else
        EXPECT_EQ(failure, "no error");
      // The session runs statements again (no failed transaction left behind) and sees its own work.
      EXPECT_EQ(read_inside(), k.after + user_row);
      if (in_user_transaction) {
        EXPECT_EQ(psql(rows), "1|a\n2|b");
        runtime_.block_on(database_execute(c, "COMMIT"));
      }
      EXPECT_EQ(psql(rows), k.after + user_row);
    }
  psql("DROP TABLE " + table);
}

// A failed transaction of the user's runs nothing until the user ends it: the apply is refused before it
// sends anything, and the transaction is left as it was.
TEST_F(PostgresAdapter, AnApplyIsRefusedInAFailedTransactionOfTheUsers) {
  auto c = connect(config());
  runtime_.block_on(database_execute(c, "BEGIN"));
  EXPECT_NE(kind_and_text([&] { runtime_.block_on(database_execute(c, "SELECT 1/0")); }), "no error");
  const std::string refused =
      "Postgres: Message error: the session's transaction has failed; end it (ROLLBACK) before applying "
      "changes";
  EXPECT_EQ(kind_and_text([&] { counted(c, {"SELECT 1"}, {1}); }), refused);
  EXPECT_EQ(kind_and_text([&] { transaction(c, {"SELECT 1"}); }), refused);
  runtime_.block_on(database_execute(c, "ROLLBACK"));
  EXPECT_EQ(select(c, "SELECT 1 AS a"), (RowList{{std::int32_t{1}}}));
}

// A read-only session runs one statement per text, the apply's own texts too: inside the user's read-only
// transaction a refused apply rolls back to its savepoint and releases it, each a text of its own, and the
// user's transaction goes on. A failed text leaves a transaction whose mode cannot be read, which the session
// rolls back whole, as it does after any failed text.
TEST_F(PostgresAdapter, AReadOnlyApplyInTheUsersTransactionEndsItsSavepointOneTextAtATime) {
  auto ro = connect(config(std::nullopt, true));
  ro.set_readonly(false);  // the core's text check off: the texts reach the server
  runtime_.block_on(database_execute(ro, "BEGIN"));
  auto outcome = counted(ro, {"SELECT 1", "SELECT 2"}, {std::nullopt, 99});
  EXPECT_TRUE(outcome.in_open_transaction);
  ASSERT_TRUE(outcome.mismatch);
  EXPECT_EQ(outcome.mismatch->index, 1u);
  EXPECT_TRUE(counted(ro, {"SELECT 1"}, {std::nullopt}).in_open_transaction);
  EXPECT_EQ(select(ro, "SELECT current_setting('transaction_read_only')"), (RowList{{std::string("on")}}));
  // Released every time: none is left to release.
  const std::string failed =
      "Postgres: Message error: the text failed inside a transaction whose mode cannot be read; it was "
      "rolled "
      "back and the session is read-only again (Severity: ERROR, Code: ";
  EXPECT_TRUE(kind_and_text([&] {
                runtime_.block_on(database_execute(ro, "RELEASE SAVEPOINT quarnetix_apply"));
              }).starts_with(failed + "3B001"));
  for (bool counts : {true, false}) {
    runtime_.block_on(database_execute(ro, "BEGIN"));
    EXPECT_TRUE(kind_and_text([&] {
                  if (counts)
                    counted(ro, {"SELECT 1", "SELECT 1/0"}, {std::nullopt, std::nullopt});
                  else
                    transaction(ro, {"SELECT 1", "SELECT 1/0"});
                }).starts_with(failed + "22012, Message: division by zero"));
    // No transaction is left: a new one is read-only again.
    EXPECT_FALSE(counted(ro, {"SELECT 1"}, {std::nullopt}).in_open_transaction);
  }
}

// The statements of a counted apply go out together and their counts come back before the end: a constant
// number of round trips, whatever the number of statements, on a session of its own or inside the user's
// transaction. A text of several statements goes as a query of its own, and counts their sum.
TEST_F(PostgresAdapter, ACountedApplyCostsTwoRoundTrips) {
  auto shared = pg::testing::shared_server_config();
  net::testing::Relay relay(shared.host, shared.port);
  auto record = config();
  record.get<ConnectionKind::PostgreSQL>().host = "127.0.0.1";
  record.get<ConnectionKind::PostgreSQL>().port = relay.port();
  auto c = connect(record);
  runtime_.block_on(database_execute(c, "CREATE TEMP TABLE rt(id int PRIMARY KEY, v int)"));
  runtime_.block_on(database_execute(c, "INSERT INTO rt SELECT g, 0 FROM generate_series(1, 100) g"));
  std::vector<std::string> sqls;
  for (int i = 1; i <= 100; ++i)
    sqls.push_back("UPDATE rt SET v = v + 1 WHERE id = " + std::to_string(i) + ";");
  for (bool in_user_transaction : {false, true}) {
    SCOPED_TRACE(in_user_transaction ? "in the user's transaction" : "on its own");
    if (in_user_transaction) runtime_.block_on(database_execute(c, "BEGIN"));
    relay.reset_round_trips();
    auto outcome = counted(c, sqls, ExpectedCounts(sqls.size(), 1));
    EXPECT_FALSE(outcome.mismatch);
    EXPECT_EQ(relay.round_trips(), 2u);
    // A refusal costs the same.
    relay.reset_round_trips();
    auto refused = counted(c, {sqls[0], "UPDATE rt SET v = 0 WHERE id = 0", sqls[1]}, {1, 1, 1});
    ASSERT_TRUE(refused.mismatch);
    EXPECT_EQ(refused.mismatch->index, 1u);
    EXPECT_EQ(relay.round_trips(), 2u);
    if (in_user_transaction) runtime_.block_on(database_execute(c, "COMMIT"));
  }
  EXPECT_EQ(select(c, "SELECT sum(v)::int4 FROM rt"), (RowList{{std::int32_t{200}}}));

  auto several =
      counted(c, {"UPDATE rt SET v = 1 WHERE id = 1; UPDATE rt SET v = 1 WHERE id = 2", sqls[2]}, {2, 1});
  EXPECT_FALSE(several.mismatch);
  auto wrong =
      counted(c, {"UPDATE rt SET v = 5 WHERE id < 3; UPDATE rt SET v = 5 WHERE id = 3", sqls[3]}, {2, 1});
  ASSERT_TRUE(wrong.mismatch);
  EXPECT_EQ(wrong.mismatch->index, 0u);
  EXPECT_EQ(wrong.mismatch->affected, 3u);
  EXPECT_EQ(select(c, "SELECT v::text FROM rt WHERE id <= 3 ORDER BY id"),
            (RowList{{std::string("1")}, {std::string("1")}, {std::string("3")}}));
}

// A text that leaves the session in a read-write transaction, or in a failed one (whose mode the server no
// longer answers and which ROLLBACK TO SAVEPOINT could take up again), has it rolled back and fails; a
// read-only transaction stays open. The core's text check is off here, so the texts reach the server.
TEST_F(PostgresAdapter, ReadOnlyConnectionRollsBackATransactionThatIsNotReadOnly) {
  const std::string acct = "qx_ro3_acct_" + std::to_string(::getpid());
  auto admin = connect(config());
  runtime_.block_on(database_execute(admin, "DROP TABLE IF EXISTS " + acct + "; CREATE TABLE " + acct +
                                                " (id int); INSERT INTO " + acct + " VALUES (1), (2)"));
  auto ro = connect(config(std::nullopt, true));
  ro.set_readonly(false);
  const std::string rolled_back =
      "Postgres: Message error: the text left a read-write transaction open (transaction_read_only = off); "
      "it "
      "was rolled back and the session is read-only again";
  const std::string failed =
      "Postgres: Message error: the text failed inside a transaction whose mode cannot be read; it was "
      "rolled "
      "back and the session is read-only again (Severity: ERROR, Code: ";
  const std::string undone =
      "Postgres: Message error: the statement made the read-only session writable "
      "(default_transaction_read_only = off); the session is read-only again";
  const std::string del = "DELETE FROM " + acct + " WHERE id = 2";
  // A read-only session runs one statement per text: each case is texts sent one after the other, all but
  // the last of which pass.
  const struct {
    std::vector<std::string> sqls;
    std::string error;
  } cases[] = {
      {{"BEGIN READ WRITE"}, rolled_back},
      {{"START TRANSACTION READ WRITE"}, rolled_back},
      // The check after BEGIN took the transaction's snapshot: the server no longer lets it become
      // read-write, and the failed transaction is rolled back.
      {{"BEGIN", "SET TRANSACTION READ WRITE"}, failed + "25001"},
      {{"BEGIN", "SET transaction_read_only = off"}, failed + "25001"},
      {{"BEGIN", "SAVEPOINT s", "SELECT 1 / 0"}, failed + "22012, Message: division by zero"},
      {{"SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE"}, undone},
  };
  const std::string refused =
      "Postgres: Severity: ERROR, Code: 25006, Message: cannot execute DELETE in a read-only transaction";
  for (const auto& k : cases) {
    const std::string& last = k.sqls.back();
    for (std::size_t i = 0; i + 1 < k.sqls.size(); ++i)
      EXPECT_EQ(kind_and_text([&] { runtime_.block_on(database_execute(ro, k.sqls[i])); }), "no error")
          << k.sqls[i];
    EXPECT_EQ(kind_and_text([&] { runtime_.block_on(database_execute(ro, last)); }).substr(0, k.error.size()),
              k.error)
        << last;
    // No transaction is left open (COMMIT would warn and change nothing), and the next text is read-only.
    EXPECT_EQ(kind_and_text([&] { runtime_.block_on(database_execute(ro, del)); }).substr(0, refused.size()),
              refused)
        << last;
    EXPECT_EQ(select(ro, "SHOW default_transaction_read_only"), (RowList{{std::string("on")}})) << last;
    EXPECT_EQ(psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + acct), "1,2") << last;
  }

  // The core's own transaction on a read-only session sends BEGIN, each text and COMMIT on their own: each
  // text is checked as one sent alone.
  const struct {
    std::vector<std::string> sqls;
    std::string error;
  } in_transaction[] = {
      {{"SET TRANSACTION READ WRITE", del}, failed + "25001"},
      {{"COMMIT", "BEGIN READ WRITE", del}, rolled_back},
  };
  for (const auto& k : in_transaction) {
    EXPECT_EQ(kind_and_text([&] { transaction(ro, k.sqls); }).substr(0, k.error.size()), k.error)
        << k.sqls[0];
    EXPECT_EQ(kind_and_text([&] {
                runtime_.block_on(database_counted_transaction(ro, k.sqls, {}));
              }).substr(0, k.error.size()),
              k.error)
        << k.sqls[0];
    EXPECT_EQ(select(ro, "SELECT current_setting('transaction_read_only')"), (RowList{{std::string("on")}}));
    EXPECT_EQ(psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + acct), "1,2") << k.sqls[0];
  }

  // A read-only transaction is the user's: it stays open across texts until they end it.
  runtime_.block_on(database_execute(ro, "BEGIN"));
  EXPECT_EQ(select(ro, "SELECT count(*)::text FROM " + acct), (RowList{{std::string("2")}}));
  EXPECT_EQ(select(ro, "SELECT current_setting('transaction_read_only')"), (RowList{{std::string("on")}}));
  runtime_.block_on(database_execute(ro, "COMMIT"));
  // The core's own transactions run on it too.
  ro.set_readonly(true);
  transaction(ro, {"SELECT 1", "SELECT 2"});
  EXPECT_FALSE(runtime_.block_on(database_counted_transaction(ro, {"SELECT 1"}, {std::nullopt})).mismatch);

  runtime_.block_on(database_execute(admin, "DROP TABLE " + acct));
}

TEST(PostgresTransactionText, AddsASeparatorOnlyWhereOneIsMissing) {
  EXPECT_EQ(postgres_transaction_text({"A", "B;", "C ;  ", "D"}), "A;\nB;C ;  D");
  EXPECT_EQ(postgres_transaction_text({}), "");
  EXPECT_EQ(postgres_transaction_text({"A"}), "A");
}

TEST_F(PostgresAdapter, TestReportsTheVersionAndErrorsKeepTheServerWords) {
  auto version = runtime_.block_on(database_test(runtime_, config()));
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->starts_with("PostgreSQL 15")) << *version;

  auto c = connect(config());
  std::string text = kind_and_text([&] { query(c, "SELEC 1"); });
  EXPECT_TRUE(
      text.starts_with("Postgres: Severity: ERROR, Code: 42601, Message: syntax error at or near \"SELEC\""))
      << text;
  EXPECT_EQ(kind_and_text([&] { connect(config("SELECT 1/0")); }).substr(0, 60),
            "Postgres: Severity: ERROR, Code: 22012, Message: division by");

  auto cockroach = config();
  settings::PostgresConfig record = cockroach.get<ConnectionKind::PostgreSQL>();
  record.port = std::nullopt;
  record.host = "127.0.0.1";
  // Nothing listens on the CockroachDB default port here, which shows the default was applied.
  auto refused = kind_and_text([&] { connect(ConnectionConfig::make<ConnectionKind::CockroachDB>(record)); });
  EXPECT_EQ(refused, "Postgres: IO error: Connection refused");
}

}  // namespace
}  // namespace qx::db
