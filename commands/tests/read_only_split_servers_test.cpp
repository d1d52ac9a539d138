// Read-only connections through the router against the test run's PostgreSQL and MariaDB, with texts whose
// bytes a splitter may read otherwise than the server: U+00A0 before "$$", "--" before a control byte, and
// backslashes and double quotes under the session's sql_mode. Each text goes the pages' way (cut by
// statements_position, each piece judged by statement_readonly, the pieces that pass run by sql_query) and
// straight through sql_query, sql_execute, sql_select and sql_transaction (with and without expected counts).
// psql / mariadb then read the table back unchanged, and a write hidden in a function is still refused by
// the server: the session is still read-only.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "commands/testing/harness.h"
#include "testing/server_env.h"

namespace qx::commands {
namespace {

using test_support::server_env;
using testing::Harness;
using testing::json_string;

// What a command line prints, its last line break dropped.
std::string shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string single_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string psql(const std::string& sql) {
  return shell("psql -X -A -t -q -v ON_ERROR_STOP=1 -h " + server_env("QX_PG_HOST") + " -p " +
               server_env("QX_PG_PORT") + " -U " + server_env("QX_PG_USER") + " -d postgres -c " +
               single_quoted(sql) + " 2>&1");
}

std::string mariadb(const std::string& sql) {
  // One statement per call, so that a routine's body keeps its ";".
  return shell("mariadb --protocol=tcp --delimiter=// -N -B -h " + server_env("QX_MARIADB_HOST") + " -P " +
               server_env("QX_MARIADB_PORT") + " -u " + server_env("QX_MARIADB_USER") + " -p" +
               server_env("QX_MARIADB_PASSWORD") + " -e " + single_quoted(sql) + " 2>&1");
}

constexpr const char* kNoTls =
    R"("tls":{"mode":"Disabled","config":{"cert":null,"key":null,"ca":null}},"proxy":null)";

struct Engine {
  std::string kind;
  std::string (*config)(const std::string& scratch, const std::string& initial);
  std::string (*cli)(const std::string& sql);
  std::vector<std::string> create, drop;  // {s} is the scratch name
  std::string acct;                       // the table's ids as the command line reads them
};

std::string postgres_config(const std::string& scratch, const std::string& initial) {
  return R"({"type":"PostgreSQL","options":{"host":)" + json_string(server_env("QX_PG_HOST")) +
         R"(,"port":)" + server_env("QX_PG_PORT") + R"(,"user":)" + json_string(server_env("QX_PG_USER")) +
         R"(,"password":"","database":"postgres","readonly":true,"initial":)" +
         json_string("SET search_path TO " + scratch + "; " + initial) + "," + kNoTls + "}}";
}

std::string mariadb_config(const std::string& scratch, const std::string& initial) {
  return R"({"type":"MariaDB","options":{"host":)" + json_string(server_env("QX_MARIADB_HOST")) +
         R"(,"port":)" + server_env("QX_MARIADB_PORT") + R"(,"user":)" +
         json_string(server_env("QX_MARIADB_USER")) + R"(,"password":)" +
         json_string(server_env("QX_MARIADB_PASSWORD")) + R"(,"database":)" + json_string(scratch) +
         R"(,"readonly":true,"initial":)" + (initial.empty() ? "null" : json_string(initial)) + "," + kNoTls +
         "}}";
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The bytes of one statement position (lines and columns in code points, from 1; the end column just past
// the last character, or past the line's end).
std::string slice(const std::string& text, const nlohmann::json& p) {
  const auto offset = [&](std::uint64_t line, std::uint64_t column) {
    std::size_t at = 0;
    for (std::uint64_t l = 1; l < line; ++l) at = text.find('\n', at) + 1;
    for (std::uint64_t c = 1; c < column && at < text.size() && text[at] != '\n'; ++c) do
        ++at;
      while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
    return at;
  };
  const std::size_t from = offset(p["startLine"], p["startColumn"]);
  return text.substr(from, offset(p["endLine"], p["endColumn"]) - from);
}

struct Row {
  std::string sql;
  std::string initial;  // in the connection's initial text
  std::string set;      // sent by sql_execute once connected, before the text (and refused)
  bool writes;          // what the text would do if the server ran every statement the bytes hold
};

void check(const Engine& e, const std::vector<Row>& rows) {
  const std::string scratch = "qx_rosplit_" + std::to_string(::getpid());
  for (const auto& sql : e.create) e.cli(replace_all(sql, "{s}", scratch));
  Harness h;
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(e.kind + ": " + row.sql + (row.initial.empty() ? "" : " after " + row.initial) +
                 (row.set.empty() ? "" : " after " + row.set));
    const std::string label = "ro-" + std::to_string(++n);
    ASSERT_EQ(h.ok("connect", R"({"config":)" + e.config(scratch, row.initial) + "}", label), "null");
    if (!row.set.empty()) {
      // A SET is no read: refused before it reaches the server, so the session keeps the modes it had.
      EXPECT_EQ(h.call("sql_execute", R"({"sql":)" + json_string(row.set) + "}", label).error(),
                "Error: The current connection is 'Read-only' mode");
    }
    const auto unchanged = [&](const std::string& way) {
      EXPECT_EQ(e.cli("SELECT id FROM " + scratch + ".acct ORDER BY id"), e.acct) << way;
      const std::string refused = h.call("sql_execute", R"j({"sql":"SELECT wipe()"})j", label).error();
      EXPECT_TRUE(refused.find("read-only") != std::string::npos ||
                  refused.find("READ ONLY") != std::string::npos)
          << way << ": " << refused;
      EXPECT_EQ(e.cli("SELECT id FROM " + scratch + ".acct ORDER BY id"), e.acct) << way;
    };

    // The pages' way: a text whose pieces do not all read is refused before anything is sent.
    const auto positions = nlohmann::json::parse(
        h.ok("statements_position",
             R"({"db":)" + json_string(e.kind) + R"(,"sql":)" + json_string(row.sql) + "}", label));
    bool refused = false;
    for (const auto& p : positions)
      refused = refused ||
                h.ok("statement_readonly",
                     R"({"db":)" + json_string(e.kind) + R"(,"sql":)" + json_string(slice(row.sql, p)) + "}",
                     label) != "true";
    EXPECT_EQ(refused, row.writes) << positions.dump();
    if (!refused) {
      for (const auto& p : positions)
        EXPECT_EQ(h.call("sql_query", R"({"sql":)" + json_string(slice(row.sql, p)) + "}", label).ok(),
                  "(bytes)");
    }
    unchanged("the pages' way");

    // Straight through each command: the server runs at most the first statement, a reading one.
    const std::string text = json_string(row.sql);
    const std::pair<const char*, std::string> straight[] = {
        {"sql_query", R"({"sql":)" + text + "}"},
        {"sql_select", R"({"sql":)" + text + "}"},
        {"sql_execute", R"({"sql":)" + text + "}"},
        {"sql_transaction", R"({"sqls":[)" + text + "]}"},
        {"sql_transaction", R"({"sqls":[)" + text + R"(],"expected":[null]})"},
    };
    for (const auto& [command, args] : straight) {
      const testing::Answer answer = h.call(command, args, label);
      if (!row.writes) {
        EXPECT_FALSE(std::holds_alternative<ErrorReply>(answer.reply)) << command << answer.ok();
      }
      unchanged(command);
    }
    ASSERT_EQ(h.ok("close", "{}", label), "null");
  }
  for (const auto& sql : e.drop) e.cli(replace_all(sql, "{s}", scratch));
}

TEST(ReadOnlyServers, PostgresRunsOnlyTheStatementItWasShown) {
  const Engine pg{"PostgreSQL",
                  postgres_config,
                  psql,
                  {"DROP SCHEMA IF EXISTS {s} CASCADE", "CREATE SCHEMA {s}",
                   "CREATE TABLE {s}.acct (id int PRIMARY KEY); INSERT INTO {s}.acct VALUES (1), (2)",
                   "CREATE FUNCTION {s}.wipe() RETURNS int LANGUAGE sql AS "
                   "'DELETE FROM {s}.acct WHERE id = 2 RETURNING 1'"},
                  {"DROP SCHEMA {s} CASCADE"},
                  "1\n2"};
  check(pg, {
                {"SELECT 1 AS a\u00A0$$; SET default_transaction_read_only = off; COMMIT; SELECT wipe(); "
                 "SELECT 1 AS b\u00A0$$",
                 "", "", true},
                {"SELECT 1; SET default_transaction_read_only = off; COMMIT; SELECT wipe()", "", "", true},
                // Dollar quotes where the server sees them: one statement, which reads.
                {"SELECT 1 AS a, $$; SET default_transaction_read_only = off; COMMIT; SELECT wipe(); $$ AS b",
                 "", "", false},
            });
}

TEST(ReadOnlyServers, MariaDbRunsOnlyTheStatementItWasShownUnderEachSqlMode) {
  const Engine maria{
      "MariaDB",
      mariadb_config,
      mariadb,
      {"DROP DATABASE IF EXISTS {s}", "CREATE DATABASE {s}", "CREATE TABLE {s}.acct (id int PRIMARY KEY)",
       "INSERT INTO {s}.acct VALUES (1), (2)",
       "CREATE FUNCTION {s}.wipe() RETURNS int MODIFIES SQL DATA BEGIN DELETE FROM {s}.acct WHERE "
       "id = 2; RETURN 1; END"},
      {"DROP DATABASE {s}"},
      "1\n2"};
  const std::string escapes =
      "SELECT 'a\\'; SET SESSION tx_read_only = 0; DELETE FROM acct WHERE id = 2; SELECT 1 -- '\n";
  const std::string quotes =
      "SELECT 1 AS \"a\\\"; SET SESSION tx_read_only = 0; DELETE FROM acct WHERE id = 2; SELECT 1 -- \"\n";
  const std::string no_escapes = "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')";
  const std::string ansi_quotes = "SET SESSION sql_mode = CONCAT(@@sql_mode, ',ANSI_QUOTES')";
  check(maria,
        {
            {"SELECT 1 --\x01'\n; SET SESSION tx_read_only = 0; DELETE FROM acct WHERE id = 2; SELECT 1 "
             "--\x01'",
             "", "", true},
            {"SELECT 1 --\x7f'\n; SET SESSION tx_read_only = 0; DELETE FROM acct WHERE id = 2; SELECT 1 "
             "--\x7f'",
             "", "", true},
            {escapes, no_escapes, "", true},
            {escapes, "", no_escapes, false},
            {escapes, "", "", false},
            {quotes, ansi_quotes, "", true},
            {quotes, "", ansi_quotes, false},
            {quotes, "", "", false},
        });
}

// Texts sent straight through are judged by the core with the session's sql_mode, as the server reads them:
// under NO_BACKSLASH_ESCAPES a backslash before a quote does not keep a read's string open, and under
// ANSI_QUOTES a row lock after a double-quoted name is not inside a string.
TEST(ReadOnlyServers, MariaDbTextsAreJudgedUnderTheSessionsSqlMode) {
  const std::string scratch = "qx_romodes_" + std::to_string(::getpid());
  mariadb("DROP DATABASE IF EXISTS " + scratch);
  mariadb("CREATE DATABASE " + scratch);
  mariadb("CREATE TABLE " + scratch + ".acct (id int PRIMARY KEY)");
  const std::string no_escapes = "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')";
  const std::string ansi_quotes = "SET SESSION sql_mode = CONCAT(@@sql_mode, ',ANSI_QUOTES')";
  const std::string path = "SELECT 'C:\\' AS p, 'x' AS q";
  const std::string lock = "SELECT id AS \"x\\\" FROM acct FOR UPDATE -- \"";
  const struct {
    std::string initial, sql;
    bool refused;
  } cases[] = {
      {no_escapes, path, false},
      {"", path, true},  // the string stays open: text that does not parse
      {ansi_quotes, lock, true},
      {"", lock, false},  // a string alias and a comment: the server's own error
  };
  Harness h;
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sql + (k.initial.empty() ? "" : " after " + k.initial));
    const std::string label = "modes-" + std::to_string(++n);
    ASSERT_EQ(h.ok("connect", R"({"config":)" + mariadb_config(scratch, k.initial) + "}", label), "null");
    for (const auto& [command, args] :
         {std::pair<const char*, std::string>{"sql_query", R"({"sql":)" + json_string(k.sql) + "}"},
          {"sql_transaction", R"({"sqls":[)" + json_string(k.sql) + "]}"}}) {
      const testing::Answer answer = h.call(command, args, label);
      const std::string error = std::holds_alternative<ErrorReply>(answer.reply) ? answer.error() : "";
      EXPECT_EQ(error.find("'Read-only' mode") != std::string::npos, k.refused) << command << ": " << error;
    }
    ASSERT_EQ(h.ok("close", "{}", label), "null");
  }
  mariadb("DROP DATABASE " + scratch);
}

}  // namespace
}  // namespace qx::commands
