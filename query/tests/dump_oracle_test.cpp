// Statement boundaries checked against splitters and servers that no one here wrote: sqlite3_complete, the
// SQLite shell's dump, psql's own statement splitting of a pg_dump, and a MariaDB server that runs each piece
// of a mariadb-dump alone on one connection (multi-statements off, so a merged or cut piece fails).
#include <gtest/gtest.h>
#include <mysql.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "query/commands.h"
#include "query/statements.h"
#include "query/tokenizer.h"
#include "testing/temp_folder.h"

namespace qx::query {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  // Binary mode keeps the bytes as stored. A file that does not open gives an empty string rather
  // than an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string corpus(const char* name) {
  return read_file(fs::path(QX_QUERY_CORPUS) / name);
}

// Runs a shell command and answers its standard output; a failing command fails the test.
std::string shell(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  // Without a pipe there is nothing to close. The failure is recorded and the caller goes on with
  // empty output.
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return {};
  }
  std::string out;
  // The output is read to its end before pclose waits for the command. Each read appends just the
  // n bytes it got, and a count of 0 ends the loop.
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  return out;
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  // Unset and empty count alike. The failure does not stop the test, so callers check the values
  // again with ASSERT before building commands from them; a null value becomes "" because a
  // std::string cannot be made from null.
  if (!value || !*value) ADD_FAILURE() << name << " is not set: run the tests through scripts/test.sh";
  return value ? value : "";
}

// The pieces are views into text, which must outlive them. Each runs from the statement's first
// byte to just past its closing ";" where it has one.
std::vector<std::string_view> pieces(std::string_view text, Dialect dialect) {
  std::vector<std::string_view> out;
  for (const StatementPosition& p : statement_positions(text, rules(dialect)))
    out.push_back(text.substr(p.begin, p.finish - p.begin));
  return out;
}

// A statement's tokens without white space, comments or the final ";", one blank apart: two splitters agree
// when these agree, whatever each keeps of the comments around a statement.
std::string normalized(std::string_view statement, Dialect dialect) {
  std::string out;
  for (const Token& t : tokenize(statement, dialect)) {
    if (t.trivia()) continue;
    if (!out.empty()) out += ' ';
    out += t.text;
  }
  while (!out.empty() && (out.back() == ';' || out.back() == ' ')) out.pop_back();
  return out;
}

// The end offsets of the statements that sqlite3_complete finds, leaving out those SQLite finds empty.
std::vector<std::size_t> sqlite_complete_ends(const std::string& text) {
  // An empty database is enough here: the statements are compiled just to tell an empty one from a
  // real one, and none is run.
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  std::vector<std::size_t> ends;
  std::size_t start = 0;
  // Each ";" is tried as the end of the text since the last boundary. In "SELECT ';'; SELECT 2;"
  // the first candidate, "SELECT ';", is incomplete because its string is open, so start stays and
  // the candidate grows to the next ";", which gives the end offset 11.
  for (std::size_t i = text.find(';'); i != std::string::npos; i = text.find(';', i + 1)) {
    const std::string candidate = text.substr(start, i + 1 - start);
    if (!sqlite3_complete(candidate.c_str())) continue;
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db, candidate.c_str(), -1, &stmt, nullptr);
    // Blanks and comments before a ";" compile without error to a null statement and are left out.
    // A statement that fails to compile, say for a table this empty database lacks, still counts
    // as one.
    if (rc != SQLITE_OK || stmt) ends.push_back(i + 1);
    sqlite3_finalize(stmt);
    // The start moves on after an empty statement too, or its text would be joined to the next
    // candidate.
    start = i + 1;
  }
  sqlite3_close(db);
  return ends;
}

std::string sqlite_dump(const fs::path& db) {
  return shell("sqlite3 '" + db.string() + "' .dump");
}

TEST(SqliteOracle, CompleteAgreesWithOurStatementBoundaries) {
  test_support::TempFolder dir;
  const fs::path db = dir.path() / "corpus.db";
  const std::string source = corpus("sqlite.sql");
  // The temporary stream is destroyed at the end of this line, which flushes and closes the file
  // before the shell command reads it.
  std::ofstream(dir.path() / "corpus.sql") << source;
  shell("sqlite3 '" + db.string() + "' < '" + (dir.path() / "corpus.sql").string() + "'");
  // The same comparison runs on two styles of text: the corpus as written, and the dump of the
  // database it builds.
  for (const std::string& text : {source, sqlite_dump(db)}) {
    std::vector<std::size_t> ours;
    for (const StatementPosition& p : statement_positions(text, rules(Dialect::SQLite)))
      ours.push_back(p.finish);
    EXPECT_EQ(ours, sqlite_complete_ends(text)) << text;
    // A lower bound on the count, so that two empty lists cannot pass for agreement.
    EXPECT_GT(ours.size(), 10u);
  }
}

TEST(SqliteOracle, EachPieceOfADumpIsOneStatementAndTheyRebuildTheDatabase) {
  test_support::TempFolder dir;
  const fs::path original = dir.path() / "original.db", rebuilt = dir.path() / "rebuilt.db";
  std::ofstream(dir.path() / "corpus.sql") << corpus("sqlite.sql");
  shell("sqlite3 '" + original.string() + "' < '" + (dir.path() / "corpus.sql").string() + "'");
  const std::string dump = sqlite_dump(original);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(rebuilt.c_str(), &db), SQLITE_OK);
  for (std::string_view piece : pieces(dump, Dialect::SQLite)) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // A piece is a view with no terminating zero, and the length -1 below makes SQLite read up to
    // one. The copy also keeps the text alive that tail points into.
    const std::string sql(piece);
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, &tail), SQLITE_OK) << sqlite3_errmsg(db) << "\n"
                                                                                << sql;
    // SQLite compiles the first statement and leaves tail at the rest, so an empty tail shows that
    // the piece held no second one.
    EXPECT_STREQ(tail, "") << "more than one statement in: " << sql;
    // Stepping is what runs the statement; any rows are dropped. An error ends the loop as well
    // and comes back from sqlite3_finalize below.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
    }
    EXPECT_EQ(sqlite3_finalize(stmt), SQLITE_OK) << sqlite3_errmsg(db) << "\n" << sql;
  }
  sqlite3_close(db);
  EXPECT_EQ(sqlite_dump(rebuilt), dump);
}

TEST(PostgresOracle, PgDumpSplitsWherePsqlSplitsIt) {
  const std::string bin = env("QX_PG_BIN"), host = env("QX_PG_HOST"), port = env("QX_PG_PORT"),
                    user = env("QX_PG_USER");
  // Stops here when a setting is missing, before any command is built from it.
  ASSERT_FALSE(bin.empty() || host.empty() || port.empty() || user.empty());
  test_support::TempFolder dir;
  const std::string connect = " -h " + host + " -p " + port + " -U " + user;
  // -X skips the user's startup file, which could change the output or the session. ON_ERROR_STOP
  // makes psql exit with an error at the first failing statement of a script, which shell() then
  // reports.
  const std::string psql = "'" + bin + "/psql' -X -q -v ON_ERROR_STOP=1" + connect;
  // The process id keeps runs that share a server from using each other's databases.
  const std::string corpus_db = "qx_query_corpus_" + std::to_string(getpid());
  const std::string replay_db = "qx_query_replay_" + std::to_string(getpid());
  const fs::path source = dir.path() / "corpus.sql", dump_file = dir.path() / "dump.sql",
                 log = dir.path() / "psql.log";
  std::ofstream(source) << corpus("postgres.sql");

  // Each CREATE DATABASE has its own -c because the server refuses it inside a transaction, and
  // several statements in one -c would run as one.
  shell(psql + " -c 'CREATE DATABASE " + corpus_db + "' -c 'CREATE DATABASE " + replay_db + "'");
  shell(psql + " -d " + corpus_db + " -f '" + source.string() + "'");
  // With --inserts the rows are written as INSERT statements; the default COPY would put lines of
  // raw data, which are not SQL, between the statements.
  shell("'" + bin + "/pg_dump' --inserts" + connect + " -f '" + dump_file.string() + "' " + corpus_db);
  // -L logs the queries as psql splits them, which is the list to compare with; -o throws their
  // results away.
  shell(psql + " -d " + replay_db + " -L '" + log.string() + "' -o /dev/null -f '" + dump_file.string() +
        "'");
  // The rest reads files alone, so the databases are dropped before an ASSERT below can end the
  // test.
  shell(psql + " -c 'DROP DATABASE " + corpus_db + "' -c 'DROP DATABASE " + replay_db + "'");

  // psql's log holds every query it sent between two lines of asterisks.
  std::vector<std::string> sent;
  const std::string log_text = read_file(log);
  const std::string open = "********* QUERY **********\n", close = "\n**************************\n";
  for (std::size_t at = log_text.find(open); at != std::string::npos; at = log_text.find(open, at)) {
    const std::size_t begin = at + open.size(), end = log_text.find(close, begin);
    // Without the closing line, end would be npos and the piece would take in the rest of the log.
    ASSERT_NE(end, std::string::npos);
    // Both sides go through normalized, so a comment kept by one splitter and dropped by the other
    // makes no difference.
    sent.push_back(normalized(std::string_view(log_text).substr(begin, end - begin), Dialect::PostgreSQL));
    at = end;
  }
  // Lines that begin with a backslash (restrict, unrestrict) are psql's own commands, never sent.
  std::string dump;
  std::istringstream lines(read_file(dump_file));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind('\\', 0) != 0) dump += line + "\n";
  std::vector<std::string> ours;
  for (std::string_view piece : pieces(dump, Dialect::PostgreSQL))
    ours.push_back(normalized(piece, Dialect::PostgreSQL));
  EXPECT_GT(ours.size(), 20u);
  EXPECT_EQ(ours, sent);
}

// Every statement judged read-only must run inside a read-only transaction of a real server; statements
// judged to write must indeed be refused there (text that does not parse aside).
TEST(PostgresOracle, StatementsJudgedReadOnlyRunInAReadOnlyTransaction) {
  const std::string bin = env("QX_PG_BIN"), host = env("QX_PG_HOST"), port = env("QX_PG_PORT"),
                    user = env("QX_PG_USER");
  ASSERT_FALSE(bin.empty() || host.empty() || port.empty() || user.empty());
  const std::string db = "qx_query_readonly_" + std::to_string(getpid());
  const std::string psql = "'" + bin + "/psql' -X -q -h " + host + " -p " + port + " -U " + user;
  shell(psql + " -c 'CREATE DATABASE " + db + "'");
  // The tables copy and merge and the column call let words that can begin a statement appear as
  // plain names, so a judgment by the mere presence of such a word would fail.
  shell(psql + " -d " + db +
        " -c 'CREATE TABLE t (a int); CREATE TABLE u (a int); CREATE TABLE copy (call int); "
        "CREATE TABLE merge (id int)'");
  // No expected answer is written beside a statement, because the server gives it. EXPLAIN INSERT
  // just plans and passes, while EXPLAIN ANALYZE INSERT runs the insert and is refused; the FOR
  // UPDATE and FOR SHARE forms are refused for the row locks they take.
  const std::string_view statements[] = {
      "SELECT * FROM t",
      "WITH x AS (SELECT a FROM t) SELECT * FROM x",
      "VALUES (1)",
      "TABLE t",
      "(SELECT 1) UNION (SELECT 2)",
      "EXPLAIN SELECT * FROM t",
      "EXPLAIN ANALYZE SELECT * FROM t",
      "EXPLAIN (ANALYZE, BUFFERS) SELECT * FROM t",
      "EXPLAIN INSERT INTO t VALUES (1)",
      "SHOW search_path",
      "SELECT replace('a', 'a', 'b')",
      "SELECT call FROM copy",
      "SELECT * FROM copy JOIN merge ON copy.call = merge.id WHERE merge.id > 0",
      "INSERT INTO t VALUES (1)",
      "UPDATE t SET a = 2",
      "DELETE FROM t",
      "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d",
      "WITH x AS (SELECT 1) INSERT INTO u SELECT * FROM x",
      "SELECT * INTO v FROM t",
      "SELECT * FROM t FOR UPDATE",
      "SELECT * FROM t FOR SHARE",
      "SELECT * FROM t FOR KEY SHARE",
      "WITH x AS (SELECT 1) UPDATE t SET a = 3",
      "EXPLAIN ANALYZE INSERT INTO t VALUES (1)",
      "EXPLAIN (ANALYZE true) DELETE FROM t",
      "CREATE TABLE w (a int)",
      "TRUNCATE t",
  };
  for (std::string_view statement : statements) {
    // The statement is placed in double quotes for the shell below, so a new entry must hold no
    // double quote, "$" or backquote.
    const bool read_only = statement_readonly(Dialect::PostgreSQL, statement);
    // psql runs each -c in the same session; ON_ERROR_STOP makes a refusal fail the command.
    const std::string command = psql + " -d " + db + " -v ON_ERROR_STOP=1 -c 'BEGIN READ ONLY' -c \"" +
                                std::string(statement) + "\" -c ROLLBACK >/dev/null 2>&1";
    // A refusal is an expected outcome here, so this calls std::system; shell() would count the
    // non-zero status as a failure. The ROLLBACK undoes what a passing statement did, so the
    // entries do not depend on each other.
    const int status = std::system(command.c_str());
    EXPECT_EQ(status == 0, read_only) << statement;
  }
  shell(psql + " -c 'DROP DATABASE " + db + "'");
}

// A dump's comment lines name the database and the time; the statements are what must match.
std::string without_comment_lines(const std::string& dump) {
  std::istringstream in(dump);
  std::string line, out;
  // rfind with position 0 tests the start of the line, so a "--" further along, as inside a
  // string, does not drop it.
  while (std::getline(in, line))
    if (line.rfind("--", 0) != 0) out += line + "\n";
  return out;
}

TEST(MariadbOracle, EachPieceOfADumpRunsAloneAndTheyRebuildTheDatabase) {
  const std::string host = env("QX_MARIADB_HOST"), port = env("QX_MARIADB_PORT"),
                    user = env("QX_MARIADB_USER"), password = env("QX_MARIADB_PASSWORD");
  ASSERT_FALSE(host.empty() || port.empty() || user.empty());
  test_support::TempFolder dir;
  // The command line tools take the password from this variable, which keeps it out of their
  // arguments.
  setenv("MYSQL_PWD", password.c_str(), 1);
  // --no-defaults is honoured just as the first argument, so connect must come right after the
  // program name.
  const std::string connect = " --no-defaults -h " + host + " -P " + port + " -u " + user;
  const std::string corpus_db = "qx_query_corpus_" + std::to_string(getpid());
  const std::string replay_db = "qx_query_replay_" + std::to_string(getpid());
  const fs::path source = dir.path() / "corpus.sql";
  std::ofstream(source) << corpus("mariadb.sql");
  shell("mariadb" + connect + " -e 'CREATE DATABASE " + corpus_db + "; CREATE DATABASE " + replay_db + "'");
  shell("mariadb" + connect + " " + corpus_db + " < '" + source.string() + "'");
  // The tool wraps triggers in DELIMITER lines, which are commands to the client and no SQL the
  // server could run.
  const std::string dump = shell("mariadb-dump" + connect + " --skip-triggers " + corpus_db);

  MYSQL* db = mysql_init(nullptr);
  // The last argument, 0, asks for no client flags, and so leaves multi-statements off.
  ASSERT_TRUE(mysql_real_connect(db, host.c_str(), user.c_str(), password.c_str(), replay_db.c_str(),
                                 static_cast<unsigned>(std::stoul(port)), nullptr, 0))
      << mysql_error(db);
  const auto run_pieces = pieces(dump, Dialect::MySQL);
  EXPECT_GT(run_pieces.size(), 20u);
  // The order and the shared connection matter: the dump saves session settings in variables at
  // its start and restores them from there at its end.
  for (std::string_view piece : run_pieces) {
    EXPECT_EQ(mysql_real_query(db, piece.data(), piece.size()), 0) << mysql_error(db) << "\n" << piece;
    // A result that is not fetched would make the next query fail as out of step; statements
    // without one give null here.
    if (MYSQL_RES* result = mysql_store_result(db)) mysql_free_result(result);
  }
  mysql_close(db);
  const std::string rebuilt = shell("mariadb-dump" + connect + " --skip-triggers " + replay_db);
  shell("mariadb" + connect + " -e 'DROP DATABASE " + corpus_db + "; DROP DATABASE " + replay_db + "'");
  EXPECT_EQ(without_comment_lines(rebuilt), without_comment_lines(dump));
}

}  // namespace
}  // namespace qx::query
