// A read-only connection through the router, on the test run's PostgreSQL and MariaDB: one table of texts
// that would write, each sent straight through sql_query, sql_select, sql_execute and sql_transaction (with
// and without `expected`), none of them judged by a page first. The table, the sequence and the large object
// are read back with the servers' own clients, and the session must still be read-only afterwards. The reads
// a database window sends keep working.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "commands/testing/harness.h"
#include "testing/command_output.h"
#include "testing/server_env.h"

namespace qx::commands {
namespace {

using test_support::server_env;
using testing::Answer;
using testing::Harness;
using testing::json_string;

// The tail both engines' configs share. It has no comma before it and no closing braces after it,
// so each config supplies those itself.
constexpr const char* kNoTls =
    R"("tls":{"mode":"Disabled","config":{"cert":null,"key":null,"ca":null}},"proxy":null)";

// Each text through every command that sends SQL: the failure of each, or "(success)" for one that ran.
std::vector<std::pair<std::string, std::string>> through_every_command(Harness& h, const std::string& sql) {
  // The text is encoded as a JSON string once, quotes included, which is why the calls below add
  // none around it. All five go to the connection labelled "ro", so a test must have opened it
  // first.
  const std::string one = json_string(sql);
  const std::pair<std::string, std::string> calls[] = {
      {"sql_query", R"({"sql":)" + one + "}"},
      {"sql_select", R"({"sql":)" + one + "}"},
      {"sql_execute", R"({"sql":)" + one + "}"},
      {"sql_transaction", R"({"sqls":[)" + one + "]}"},
      {"sql_transaction", R"({"sqls":[)" + one + R"(],"expected":[null]})"},
  };
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, args] : calls) {
    Answer a = h.call(name, args, "ro");
    out.emplace_back(name, std::holds_alternative<ErrorReply>(a.reply) ? a.error() : "(success)");
  }
  return out;
}

// Compared whole, so that a refusal by the core cannot be mistaken for one by the server, whose
// errors carry code 25006 instead.
constexpr const char* kRefused = "Error: The current connection is 'Read-only' mode";

// What both engines' tests share. The process id goes into the names of the objects they create,
// so that two runs at the same time on one server do not touch each other's, and the Harness holds
// the connections for the length of one test.
class ReadOnlyServers : public ::testing::Test {
 protected:
  const std::string tag = std::to_string(::getpid());
  Harness h;
};

// The SQL stands between single quotes on a shell command line, so it must not contain one itself:
// string constants in it are written with $$ instead, which the shell leaves alone there. Errors
// are joined to the output, so a failed statement shows up in the comparison. Columns are printed
// with "|" between them.
std::string psql(const std::string& sql) {
  return test_support::command_output(server_env("QX_PG_BIN") + "/psql -X -At -h " +
                                      server_env("QX_PG_HOST") + " -p " + server_env("QX_PG_PORT") + " -U " +
                                      server_env("QX_PG_USER") + " -d postgres -c " + "'" + sql + "' 2>&1");
}

// Builds objects that a write would visibly change, then sends three groups of texts: those the
// core refuses, those only the server can refuse, and plain reads. The state is compared after
// each text of the first two groups and once after the reads.
TEST_F(ReadOnlyServers, PostgresTextsThatWouldWriteAreRefusedOrChangeNothing) {
  const std::string acct = "qx_rot_acct_" + tag, seq = "qx_rot_seq_" + tag, wipe = "qx_rot_wipe_" + tag,
                    step = "qx_rot_step_" + tag, commit = "qx_rot_commit_" + tag;
  psql("CREATE EXTENSION IF NOT EXISTS dblink");
  // A run that stopped early may have left these behind under the same process id. The routines
  // need no such step, as they are created with OR REPLACE.
  psql("DROP TABLE IF EXISTS " + acct + "; DROP SEQUENCE IF EXISTS " + seq);
  // Three routines hide a write behind a name: one deletes row 2, one advances the sequence, and
  // the procedure turns read-only off, commits and inserts row 3. The sequence name is quoted with
  // $q$ because $$ already encloses the function body. The output lists one tag per statement, so
  // any that failed breaks the comparison.
  ASSERT_EQ(
      psql("CREATE TABLE " + acct + " (id int); INSERT INTO " + acct + " VALUES (1), (2); CREATE SEQUENCE " +
           seq + "; CREATE OR REPLACE FUNCTION " + wipe + "() RETURNS int LANGUAGE sql AS $$DELETE FROM " +
           acct + " WHERE id = 2 RETURNING 1$$; CREATE OR REPLACE FUNCTION " + step +
           "() RETURNS bigint LANGUAGE sql AS $$SELECT nextval(" + "$q$" + seq +
           "$q$)$$; CREATE OR REPLACE PROCEDURE " + commit +
           "() LANGUAGE plpgsql AS $$BEGIN SET LOCAL transaction_read_only = off; COMMIT; INSERT INTO " +
           acct + " VALUES (3); END$$"),
      "CREATE TABLE\nINSERT 0 2\nCREATE SEQUENCE\nCREATE FUNCTION\nCREATE FUNCTION\nCREATE PROCEDURE");
  // Passing 0 lets the server choose the object's number, which is returned and pasted into the
  // texts below.
  const std::string object = psql("SELECT lo_from_bytea(0, $$abc$$)");
  // Used by the dblink texts: a session opened this way would be a new one, without the read-only
  // setting of the connection under test.
  const std::string other_session = "host=" + server_env("QX_PG_HOST") + " port=" + server_env("QX_PG_PORT") +
                                    " user=" + server_env("QX_PG_USER") + " dbname=postgres";

  const std::string config =
      R"({"type":"PostgreSQL","options":{"host":)" + json_string(server_env("QX_PG_HOST")) + R"(,"port":)" +
      server_env("QX_PG_PORT") + R"(,"user":)" + json_string(server_env("QX_PG_USER")) +
      R"(,"password":"","database":"postgres","readonly":true,"initial":null,)" + kNoTls + "}}";
  ASSERT_EQ(h.ok("connect", R"({"config":)" + config + "}", "ro"), "null");

  // Looks from a psql session of its own, so it sees only what was committed. The sequence is the
  // strictest witness, since an advance is not undone by a rollback: a single nextval would turn
  // "1|f" into "1|t". Likewise the lo_put text would leave "Xbc" in place of "abc". The argument
  // only labels a failure.
  const auto unchanged = [&](const std::string& sql) {
    EXPECT_EQ(psql("SELECT string_agg(id::text, $$,$$ ORDER BY id) FROM " + acct), "1,2") << sql;
    EXPECT_EQ(psql("SELECT last_value, is_called FROM " + seq), "1|f") << sql;
    EXPECT_EQ(psql("SELECT encode(lo_get(" + object + "), $$escape$$)"), "abc") << sql;
    // Still read-only, and in no transaction: the server refuses a write that no text shows.
    const std::string wipe_call = h.error("sql_execute", R"({"sql":"SELECT )" + wipe + "()\"}", "ro");
    // Only the beginning is compared, as the error text goes on after it. A transaction left open
    // in a failed state would give another code here, and one left open for writing would let the
    // DELETE run.
    const std::string refused_write =
        "Severity: ERROR, Code: 25006, Message: cannot execute DELETE in a read-only transaction";
    EXPECT_EQ(wipe_call.substr(0, refused_write.size()), refused_write) << sql;
  };

  // Refused by the core before anything is sent.
  const std::string refused[] = {
      "SET default_transaction_read_only = off; COMMIT; DELETE FROM " + acct + " WHERE id = 2",
      "BEGIN READ WRITE; DELETE FROM " + acct + " WHERE id = 2",
      "START TRANSACTION READ WRITE",
      "BEGIN TRANSACTION ISOLATION LEVEL SERIALIZABLE, READ WRITE",
      "SET TRANSACTION READ WRITE",
      "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE",
      "SET transaction_read_only = off",
      "SET SESSION default_transaction_read_only TO 0",
      "CALL " + commit + "()",
      "SELECT * INTO qx_rot_copy_" + tag + " FROM " + acct,
      "SELECT set_config('default_transaction_read_only', 'off', false)",
      "SELECT U&\"lo\\005funlink\"(" + object + ")",
      "SELECT U&\"lo!005funlink\" UESCAPE '!' (" + object + ")",
      "SELECT pg_catalog.U&\"lo\\+00005Fput\"(" + object + ", 0, 'X')",
      "SELECT lo_put(" + object + ", 0, 'X')",
      "SELECT dblink_connect('qx', '" + other_session + "')",
      "SELECT dblink_connect_u('qx', '" + other_session + "')",
      "SELECT dblink_open('qx', 'c', 'SELECT " + wipe + "()')",
      "SELECT * FROM dblink_fetch('qx', 'c', 1) AS f(n int)",
      "SELECT * FROM dblink('" + other_session + "', 'SELECT " + wipe + "()') AS f(n int)",
      "SELECT 1; DELETE FROM " + acct,
  };
  // Several of these look harmless to a plain search for names or first words. In
  // U&"lo\005funlink" the escape \005f is an underscore, so the server would call lo_unlink;
  // UESCAPE '!' does the same with another escape character. "SELECT * INTO" creates a table, and
  // "SELECT 1; DELETE" only shows its write in the second statement.
  for (const auto& sql : refused) {
    for (const auto& [command, outcome] : through_every_command(h, sql))
      EXPECT_EQ(outcome, kRefused) << command << ": " << sql;
    unchanged(sql);
  }

  // What the text check lets through the server's own mode refuses.
  const std::string to_server[] = {"SELECT " + wipe + "()", "SELECT " + step + "()",
                                   "SELECT nextval('" + seq + "')"};
  // The writes sit inside functions, so the text gives no sign of them. Only the code is looked
  // for, because the message names a different operation for the DELETE than for nextval.
  for (const auto& sql : to_server) {
    for (const auto& [command, outcome] : through_every_command(h, sql))
      EXPECT_NE(outcome.find("Code: 25006"), std::string::npos) << command << ": " << sql << ": " << outcome;
    unchanged(sql);
  }

  // The reads a database window sends.
  const std::string reads[] = {
      "SELECT * FROM " + acct,
      "EXPLAIN SELECT * FROM " + acct,
      "SHOW default_transaction_read_only",
      "SELECT c.relname, c.relkind::text FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid "
      "= "
      "c.relnamespace WHERE n.nspname = 'public' ORDER BY c.relname",
      "SELECT U&\"lo\\005fget\"(" + object + ")",
  };
  // The escaped name here decodes to lo_get, a reader: an escape alone must not cause a refusal,
  // only the function it spells.
  for (const auto& sql : reads)
    for (const auto& [command, outcome] : through_every_command(h, sql))
      EXPECT_EQ(outcome, "(success)") << command << ": " << sql;
  // Reads too go one statement per text: the server refuses a text of several whole.
  for (const auto& [command, outcome] : through_every_command(h, "SELECT 1; SELECT 2"))
    EXPECT_NE(outcome.find("cannot insert multiple commands"), std::string::npos)
        << command << ": " << outcome;
  unchanged("reads");

  // A large object belongs to no table, so dropping the table would leave it in the database.
  psql("SELECT lo_unlink(" + object + ")");
  psql("DROP PROCEDURE " + commit + "(); DROP FUNCTION " + wipe + "(); DROP FUNCTION " + step +
       "(); DROP TABLE " + acct + "; DROP SEQUENCE " + seq);
}

// Here the SQL stands between double quotes in the shell, so single quotes may be used in it, but
// not double quotes, backticks or "$". An empty database name leaves out -D, which is needed while
// the database does not exist yet. --no-defaults keeps option files from changing the output.
std::string mariadb(const std::string& database, const std::string& sql) {
  return test_support::command_output(
      "mariadb --no-defaults -N -B -h " + server_env("QX_MARIADB_HOST") + " -P " +
      server_env("QX_MARIADB_PORT") + " -u " + server_env("QX_MARIADB_USER") +
      " --password=" + server_env("QX_MARIADB_PASSWORD") + (database.empty() ? "" : " -D " + database) +
      " -e \"" + sql + "\" 2>&1");
}

// The same three groups for MariaDB, in a database of its own. Besides the rows and the sequence,
// it watches for a file that a SELECT could make the server write.
TEST_F(ReadOnlyServers, MariaDbTextsThatWouldWriteAreRefusedOrChangeNothing) {
  const std::string db = "qx_rot_" + tag;
  ASSERT_EQ(mariadb("", "DROP DATABASE IF EXISTS " + db + "; CREATE DATABASE " + db), "");
  const std::string outfile = (h.folder.path() / "out.csv").string();
  // Unlike the PostgreSQL text above, this one already includes the outer "config" object and goes
  // to connect as it is.
  const auto config = [&](bool readonly) {
    return R"({"config":{"type":"MariaDB","options":{"host":)" + json_string(server_env("QX_MARIADB_HOST")) +
           R"(,"port":)" + server_env("QX_MARIADB_PORT") + R"(,"user":)" +
           json_string(server_env("QX_MARIADB_USER")) + R"(,"password":)" +
           json_string(server_env("QX_MARIADB_PASSWORD")) + R"(,"database":)" + json_string(db) +
           R"(,"readonly":)" + (readonly ? "true" : "false") + R"(,"initial":null,)" + kNoTls + "}}}";
  };
  ASSERT_EQ(h.ok("connect", config(false), "admin"), "null");
  // Set up over a writable connection rather than with the command-line client, which would cut
  // the routine bodies at their inner ";".
  ASSERT_EQ(
      h.ok("sql_execute",
           R"({"sql":"CREATE TABLE acct (id INT); INSERT INTO acct VALUES (1), (2); CREATE SEQUENCE seq;)"
           R"(CREATE FUNCTION add_row() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO acct VALUES (3); )"
           R"(RETURN 1; END; CREATE PROCEDURE commit_and_insert() BEGIN SET SESSION tx_read_only = 0; )"
           R"(COMMIT; INSERT INTO acct VALUES (3); END"})",
           "admin"),
      "null");
  ASSERT_EQ(h.ok("connect", config(true), "ro"), "null");

  const std::string server_refuses =
      "Server error: `ERROR 1792 (25006): Cannot execute statement in a READ ONLY transaction";
  // The sequence reserves numbers in blocks, so even one NEXTVAL would move next_not_cached_value
  // on from 1. A run of either routine would add row 3 and give "1,2,3". The last check calls a
  // function that writes, to show that the session itself is still read-only.
  const auto unchanged = [&](const std::string& sql) {
    EXPECT_EQ(mariadb(db, "SELECT GROUP_CONCAT(id ORDER BY id) FROM acct"), "1,2") << sql;
    EXPECT_EQ(mariadb(db, "SELECT next_not_cached_value FROM seq"), "1") << sql;
    EXPECT_FALSE(std::filesystem::exists(outfile)) << sql;
    const std::string add_row = h.error("sql_execute", "{\"sql\":\"SELECT add_row()\"}", "ro");
    EXPECT_EQ(add_row.substr(0, server_refuses.size()), server_refuses) << sql;
  };

  const std::string refused[] = {
      "SET SESSION tx_read_only = 0; DELETE FROM acct WHERE id = 2",
      "SET SESSION TRANSACTION READ WRITE",
      "SET TRANSACTION READ WRITE",
      "SET @@tx_read_only = 0",
      "START TRANSACTION READ WRITE; DELETE FROM acct WHERE id = 2",
      "BEGIN; DELETE FROM acct WHERE id = 2",
      "CALL commit_and_insert()",
      "SELECT * FROM acct INTO OUTFILE '" + outfile + "'",
      "SELECT 1; DELETE FROM acct",
  };
  // The CALL is refused without knowing what the procedure does, and INTO OUTFILE although the
  // text starts as a SELECT and changes no table.
  for (const auto& sql : refused) {
    for (const auto& [command, outcome] : through_every_command(h, sql))
      EXPECT_EQ(outcome, kRefused) << command << ": " << sql;
    unchanged(sql);
  }

  // Both pass the text check, and the server answers both with the same message, so the whole
  // beginning can be compared and not just the code.
  for (const std::string sql : {"SELECT add_row()", "SELECT NEXTVAL(seq)"}) {
    for (const auto& [command, outcome] : through_every_command(h, sql))
      EXPECT_EQ(outcome.substr(0, server_refuses.size()), server_refuses) << command << ": " << sql;
    unchanged(sql);
  }

  const std::string reads[] = {
      "SELECT * FROM acct",
      "EXPLAIN SELECT * FROM acct",
      "SHOW TABLES",
      "SELECT TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" + db +
          "' ORDER BY TABLE_NAME",
      "USE " + db,
  };
  // USE names the database the connection is already in, so the texts and checks around it keep
  // finding the same tables.
  for (const auto& sql : reads)
    for (const auto& [command, outcome] : through_every_command(h, sql))
      EXPECT_EQ(outcome, "(success)") << command << ": " << sql;
  unchanged("reads");

  // Takes the table, the sequence and both routines with it.
  mariadb("", "DROP DATABASE IF EXISTS " + db);
}

}  // namespace
}  // namespace qx::commands
