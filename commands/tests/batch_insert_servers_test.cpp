// sql_batch_insert end to end through the router, one table row per engine: a real SQLite file, and the
// PostgreSQL and MariaDB of the test run. Each row says how to connect, how to make its scratch space and
// tables, and how to see which connection and which statements did the work. An engine whose batch-insert
// arm lands later adds its row to engines().

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "commands/testing/harness.h"
#include "db/connect.h"
#include "db/dispatch.h"
#include "db/drivers/connection.h"
#include "settings/read.h"
#include "testing/server_env.h"

namespace qx::commands {
namespace {

using test_support::server_env;
using testing::Harness;
using testing::json_string;

// Resumes the search after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty pattern matches at every position and the
// loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A fragment for the middle of an options object: it has no comma at either end, so the caller
// writes the one before it and the closing braces after it.
constexpr const char* kNoTls =
    R"("tls":{"mode":"Disabled","config":{"cert":null,"key":null,"ca":null}},"proxy":null)";

// The rows are filled in by position, so a field added or moved here shifts the values in every
// row. The settings come from a function rather than a finished string, which leaves the server's
// environment unread until a test connects.
struct Engine {
  // Also the suffix of the test's name, so letters and digits only, and what file_engine() and the
  // quoting test compare with.
  std::string name;
  // Settings of a connection to the scratch space; `initial` runs on every connection opened with them.
  std::string (*config)(const std::string& scratch, const std::string& initial);
  std::string admin_scratch;        // where the admin connection goes
  // Empty for the file engines: no admin connection is opened then, and `drop` is not run either.
  std::vector<std::string> create;  // run by the admin connection; {s} is the scratch name
  std::vector<std::string> drop;
  // Passed as `initial` to the window's connection alone. The connections behind `admin` and
  // `work` leave no row in `opens`.
  std::string log_open;             // logs the running connection's id into `opens`
  std::vector<std::string> tables;  // t (id, name), texts (a, b), typed, opens, and what the checks need
  std::string ip_kind;              // what the typed table's address column takes
  bool takes_default;               // whether VALUES accepts DEFAULT (SQLite's does not)
  std::vector<std::string> fail_after_200;  // the third statement of 100 rows fails: "the table is full"
  std::string statement_sizes;   // (connection id, rows) per INSERT into t, in order; empty: not seen
  std::string sessions_with_id;  // sessions still open with the id {}; empty: no second connection
};

// json_string() supplies the quotes around a value, so the pieces beside it have none.
std::string sqlite_config(const std::string& scratch, const std::string& initial) {
  return R"({"type":"SQLite","options":{"path":)" + json_string(scratch) + R"(,"readonly":false,"initial":)" +
         json_string(initial) + "}}";
}

// The search path is set ahead of the caller's statement, because `opens`, `t` and the trigger
// functions' tables are all named without a schema. With scratch qx_batch_42 the window's
// connection starts with "SET search_path TO qx_batch_42; INSERT INTO opens ...". The admin
// connection passes an empty scratch, as the schema is not there yet.
std::string postgres_config(const std::string& scratch, const std::string& initial) {
  const std::string path = scratch.empty() ? "" : "SET search_path TO " + scratch + "; ";
  return R"({"type":"PostgreSQL","options":{"host":)" + json_string(server_env("QX_PG_HOST")) +
         R"(,"port":)" + server_env("QX_PG_PORT") + R"(,"user":)" + json_string(server_env("QX_PG_USER")) +
         R"(,"password":"","database":"postgres","readonly":false,)" + R"("initial":)" +
         json_string(path + initial) + "," + kNoTls + "}}";
}

// The scratch space is a database of its own, named directly in the settings, so no statement has
// to select it. Without an initial statement the field is null instead of an empty string.
std::string mariadb_config(const std::string& scratch, const std::string& initial) {
  return R"({"type":"MariaDB","options":{"host":)" + json_string(server_env("QX_MARIADB_HOST")) +
         R"(,"port":)" + server_env("QX_MARIADB_PORT") + R"(,"user":)" +
         json_string(server_env("QX_MARIADB_USER")) + R"(,"password":)" +
         json_string(server_env("QX_MARIADB_PASSWORD")) + R"(,"database":)" + json_string(scratch) +
         R"(,"readonly":false,"initial":)" + (initial.empty() ? "null" : json_string(initial)) + "," +
         kNoTls + "}}";
}

// The driver-library kinds: files in the test's folder, opened through drivers fetched into it.
std::string sqlcipher_config(const std::string& scratch, const std::string& initial) {
  return R"({"type":"SQLCipher","options":{"path":)" + json_string(scratch) +
         R"(,"readonly":false,"key":"k e y","initial":)" + json_string(initial) + "}}";
}

// The connection type is Turso; the nested database type "libsql" is what makes it a local file.
std::string libsql_config(const std::string& scratch, const std::string& initial) {
  return R"({"type":"Turso","options":{"database":{"type":"libsql","options":{"path":)" +
         json_string(scratch) + R"(}},"readonly":false,"initial":)" + json_string(initial) + "}}";
}

std::string duckdb_config(const std::string& scratch, const std::string& initial) {
  return R"({"type":"DuckDB","options":{"path":)" + json_string(scratch) + R"(,"readonly":false,"initial":)" +
         (initial.empty() ? "null" : json_string(initial)) + "}}";
}

// Decides whether the scratch name is a file path. A file engine left out of this list would get
// the bare qx_batch_<pid> name instead of a path in the test's folder.
bool file_engine(const std::string& name) {
  return name == "SQLite" || name == "SQLCipher" || name == "libSQL" || name == "DuckDB";
}

// SQLite files and the SQLite family in driver libraries.
std::vector<Engine> sqlite_family_rows() {
  std::vector<Engine> rows;
  using Config = std::string (*)(const std::string&, const std::string&);
  // Only the name and the settings differ between the three. With no server session to identify,
  // each open logs a constant 1, so `opens` can be counted but not told apart. The trigger runs
  // before each row: the last row of the second statement still sees 199 rows, the first of the
  // third sees 200 and aborts, which undoes that statement alone.
  for (auto [name, config] : {std::pair<const char*, Config>{"SQLite", sqlite_config},
                              std::pair<const char*, Config>{"SQLCipher", sqlcipher_config},
                              std::pair<const char*, Config>{"libSQL", libsql_config}}) {
    rows.push_back({name,
                    config,
                    "",
                    {},
                    {},
                    "INSERT INTO opens VALUES (1)",
                    {"CREATE TABLE t (id INTEGER, name TEXT)", "CREATE TABLE texts (a TEXT, b TEXT)",
                     "CREATE TABLE opens (id)",
                     "CREATE TABLE typed (u TEXT, ip TEXT, d DATE, tm TIME, ts DATETIME, b BOOLEAN, i "
                     "INTEGER, f REAL, s TEXT, "
                     "e TEXT, ux INTEGER)"},
                    "IPv4/IPv6",
                    false,
                    {"CREATE TRIGGER stop_full BEFORE INSERT ON t WHEN (SELECT count(*) FROM t) >= 200 BEGIN "
                     "SELECT RAISE(ABORT, 'the table is full'); END"},
                    "",
                    ""});
  }
  return rows;
}

// Builds a fresh list on every call, and the tests refer to a row by its index, so the order must
// not vary between calls. In the DuckDB row the sequence is named after the expected error text,
// because the engine's message quotes the name; each inserted row draws one value through the
// default of column n, and row 201 finds none left.
std::vector<Engine> engines() {
  auto rows = sqlite_family_rows();
  // DuckDB has no triggers: a sequence that ends at 200 stops the third statement.
  rows.push_back(
      {"DuckDB",
       duckdb_config,
       "",
       {},
       {},
       "INSERT INTO opens VALUES (1)",
       {"CREATE TABLE t (id BIGINT, name TEXT)", "CREATE TABLE texts (a TEXT, b TEXT)",
        "CREATE TABLE opens (id INTEGER)",
        "CREATE TABLE typed (u UUID, ip TEXT, d DATE, tm TIME, ts TIMESTAMP, b BOOLEAN, i BIGINT, f REAL, "
        "s TEXT, e TEXT, ux BIGINT)"},
       "IPv4/IPv6",
       false,
       {"DROP TABLE t", "CREATE SEQUENCE \"the table is full\" MAXVALUE 200",
        "CREATE TABLE t (id BIGINT, name TEXT, n BIGINT DEFAULT nextval('\"the table is full\"'))"},
       "",
       ""});
  // Both servers must show the size of each INSERT and who sent it. PostgreSQL counts the new rows
  // in a statement trigger and stores them with the backend's pid. MariaDB reads its general log:
  // each row of VALUES starts with a newline and "(", two characters, so removing these pairs from
  // a statement of 100 rows shortens it by 200, and 200 DIV 2 is 100. To fail, MariaDB's trigger
  // adds one to a counter per row, and row 201 takes it past 200.
  std::vector<Engine> servers = {
      {"PostgreSQL",
       postgres_config,
       "",
       {"CREATE SCHEMA {s}"},
       {"DROP SCHEMA {s} CASCADE"},
       "INSERT INTO opens VALUES (pg_backend_pid())",
       {"CREATE TABLE t (id bigint, name text)", "CREATE TABLE texts (a text, b text)",
        "CREATE TABLE opens (id int)",
        "CREATE TABLE typed (u uuid, ip inet, d date, tm time, ts timestamp, b boolean, i bigint, f real, s "
        "text, "
        "e text, ux bigint)",
        "CREATE TABLE sizes (at serial, pid int, n int)",
        "CREATE FUNCTION log_size() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "INSERT INTO sizes (pid, n) SELECT pg_backend_pid(), count(*) FROM fresh; RETURN NULL; END $$",
        "CREATE TRIGGER sized AFTER INSERT ON t REFERENCING NEW TABLE AS fresh FOR EACH STATEMENT "
        "EXECUTE FUNCTION log_size()"},
       "IPv4/IPv6",
       true,
       {"CREATE FUNCTION stop_at_200() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF (SELECT count(*) FROM t) >= 200 THEN RAISE EXCEPTION 'the table is full'; END IF; RETURN NEW; "
        "END $$",
        "CREATE TRIGGER stop_full BEFORE INSERT ON t FOR EACH ROW EXECUTE FUNCTION stop_at_200()"},
       "SELECT pid, n FROM sizes ORDER BY at",
       "SELECT count(*) FROM pg_stat_activity WHERE pid = {}"},
      {"MariaDB",
       mariadb_config,
       "qx",
       {"CREATE DATABASE {s}", "SET GLOBAL log_output = 'TABLE'", "SET GLOBAL general_log = 1"},
       {"DROP DATABASE {s}"},
       "INSERT INTO opens VALUES (CONNECTION_ID())",
       {"CREATE TABLE t (id BIGINT, name TEXT)", "CREATE TABLE texts (a TEXT, b TEXT)",
        "CREATE TABLE opens (id BIGINT)",
        "CREATE TABLE typed (u UUID, ip INET6, d DATE, tm TIME, ts DATETIME, b BOOLEAN, i BIGINT, f FLOAT, s "
        "TEXT, "
        "e VARCHAR(64), ux BIGINT)",
        "CREATE TABLE counter (n INT)", "INSERT INTO counter VALUES (0)"},
       "IPv6",
       true,
       {"CREATE TRIGGER stop_full BEFORE INSERT ON t FOR EACH ROW BEGIN UPDATE counter SET n = n + 1; "
        "IF (SELECT n FROM counter) > 200 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'the table is "
        "full'; "
        "END IF; END"},
       "SELECT thread_id, (LENGTH(argument) - LENGTH(REPLACE(argument, '\\n(', ''))) DIV 2 FROM "
       "mysql.general_log "
       "WHERE command_type = 'Query' AND argument LIKE 'INSERT INTO t %' AND thread_id IN (SELECT id FROM "
       "opens) "
       "ORDER BY event_time",
       "SELECT count(*) FROM information_schema.PROCESSLIST WHERE ID = {}"},
  };
  rows.insert(rows.end(), servers.begin(), servers.end());
  return rows;
}

// Engines return counts and ids either as integers or as text. Any other type throws, so an
// unexpected value fails the test instead of passing as 0.
std::int64_t as_int(const result::SqlValue& v) {
  return std::visit(
      [](const auto& x) -> std::int64_t {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_integral_v<T>) {
          return static_cast<std::int64_t>(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return std::stoll(x);
        } else {
          throw std::runtime_error("not a number");
        }
      },
      v.v);
}

// `columns` is spliced in as it stands and must already be a JSON array; `table` is plain text and
// gets quoted here.
std::string options(const std::string& table, const std::string& columns, std::uint64_t count) {
  return R"({"options":{"entry":)" + json_string(table) + R"(,"columns":)" + columns + R"(,"count":)" +
         std::to_string(count) + "}}";
}

// The parameter is an index into engines(). Up to three connections are in play: `admin` creates
// and drops the scratch space, `work` makes the tables and reads the results, and the window "w"
// of the router is the one under test.
class BatchInsertServers : public ::testing::TestWithParam<std::size_t> {
 protected:
  // The order matters: driver settings before the first connection, scratch space before `work`,
  // tables before the window, whose initial statement already writes into `opens`.
  void SetUp() override {
    e = engines()[GetParam()];
    // The process id keeps test runs going on at the same time on one server out of each other's
    // scratch space.
    scratch = file_engine(e.name) ? (h.folder.path() / "batch.db").string()
                                  : "qx_batch_" + std::to_string(::getpid());
    auto drivers = drivers::default_loader_settings();
    // Fetched drivers land in this test's own folder.
    drivers.folder = h.folder.path() / "drivers";
    db::set_driver_loader_settings(std::move(drivers));
    if (!e.create.empty()) {
      admin = connect(e.config(e.admin_scratch, ""));
      // Clears what an earlier run with the same process id may have left. Usually there is
      // nothing to drop, so an error is ignored here but not for the create statements below.
      for (const auto& s : e.drop) try_run(*admin, replace_all(s, "{s}", scratch));
      for (const auto& s : e.create) run(*admin, replace_all(s, "{s}", scratch));
    }
    work = connect(e.config(scratch, ""));
    for (const auto& s : e.tables) run(*work, s);
    ASSERT_EQ(h.ok("connect", R"({"config":)" + e.config(scratch, e.log_open) + "}", "w"), "null");
  }
  // The window and `work` let go of the scratch space before `admin` drops it. `admin` is empty
  // for the file engines, and also when SetUp failed before it connected.
  void TearDown() override {
    h.ok("close", "{}", "w");
    work.reset();
    db::set_driver_loader_settings(std::nullopt);
    if (admin)
      for (const auto& s : e.drop) try_run(*admin, replace_all(s, "{s}", scratch));
  }

  // Connects without the router, so the window "w" is not involved.
  db::DatabaseConnection connect(const std::string& config) {
    auto parsed = settings::deserialize_connection_config_value(nlohmann::json::parse(config));
    return h.runtime.block_on(db::database_connect(h.runtime, std::move(parsed)));
  }
  void run(const db::DatabaseConnection& c, const std::string& sql) {
    h.runtime.block_on(db::database_execute(c, sql));
  }
  // For cleanup only: an error is dropped, where run() lets it fail the test.
  void try_run(const db::DatabaseConnection& c, const std::string& sql) {
    try {
      run(c, sql);
    } catch (const std::exception&) {
    }
  }
  result::RowList rows(const std::string& sql) { return h.runtime.block_on(db::database_select(*work, sql)); }
  std::int64_t number(const std::string& sql) { return as_int(rows(sql).at(0).at(0)); }
  // The tests use the position: 0 is the window, 1 the connection of the empty batch, 2 that of
  // the 250 rows.
  std::vector<std::int64_t> opens() {
    std::vector<std::int64_t> ids;
    for (const auto& r : rows("SELECT id FROM opens")) ids.push_back(as_int(r.at(0)));
    return ids;
  }
  // Returns the reply as text: "null" on success, otherwise the error message, which the tests
  // search.
  std::string insert(const std::string& table, const std::string& columns, std::uint64_t count) {
    return h.call("sql_batch_insert", options(table, columns, count), "w").ok();
  }
  // Waits for the session to end (a close reaches the server a moment after the reply).
  std::int64_t sessions_with(std::int64_t id) {
    std::int64_t open = 0;
    // At most 100 tries 20 ms apart, about two seconds. A session that stays open then shows as a
    // count other than 0.
    for (int i = 0; i < 100; ++i) {
      open = number(replace_all(e.sessions_with_id, "{}", std::to_string(id)));
      if (open == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return open;
  }

  Engine e;
  Harness h;
  std::string scratch;
  // Declared after `h`, so they are destroyed before the harness whose runtime they were opened
  // on.
  std::optional<db::DatabaseConnection> admin, work;
};

// Null is among the generators for `name`, so that column must be nullable in every engine's `t`.
const std::string kIdAndName =
    R"([{"name":"id","values":[{"type":"RandomInteger","options":{"min":1,"max":1000000}}]},)"
    R"({"name":"name","values":[{"type":"RandomText","options":{"min":1,"max":12}},{"type":"Null"}]}])";

TEST_P(BatchInsertServers, RowsGoInStatementsOfAHundredOnASecondConnection) {
  const auto window = opens();
  ASSERT_EQ(window.size(), 1u);

  // A count of 0 runs no statement, but still opens (and closes) the second connection.
  EXPECT_EQ(insert("t", kIdAndName, 0), "null");
  EXPECT_EQ(number("SELECT count(*) FROM t"), 0);
  const auto after_empty = opens();
  // A server engine adds one row to `opens` for the batch's own connection, and that session must
  // be gone afterwards. A file engine still has the window's single row.
  if (!e.sessions_with_id.empty()) {
    ASSERT_EQ(after_empty.size(), 2u);
    EXPECT_NE(after_empty[1], window[0]);
    EXPECT_EQ(sessions_with(after_empty[1]), 0);
  } else {
    EXPECT_EQ(after_empty.size(), 1u);  // the stored connection did the work
  }

  EXPECT_EQ(insert("t", kIdAndName, 250), "null");
  EXPECT_EQ(number("SELECT count(*) FROM t"), 250);
  if (!e.statement_sizes.empty()) {
    const auto ids = opens();
    // The window, the empty batch and this batch: each batch opens a new connection rather than
    // taking up the last one.
    ASSERT_EQ(ids.size(), 3u);
    std::vector<std::int64_t> sizes;
    for (const auto& r : rows(e.statement_sizes)) {
      EXPECT_EQ(as_int(r.at(0)), ids[2]);  // neither the window's connection nor the earlier second one
      sizes.push_back(as_int(r.at(1)));
    }
    EXPECT_EQ(sizes, (std::vector<std::int64_t>{100, 100, 50}));
    EXPECT_EQ(sessions_with(ids[2]), 0);
  }
}

// 1000 rows would take ten statements. The third fails, so the reply and the table must both say
// 200: the first two statements stay, and nothing is sent after the failure.
TEST_P(BatchInsertServers, AFailureKeepsTheEarlierStatementsAndNamesTheEngineError) {
  for (const auto& s : e.fail_after_200) run(*work, s);
  const auto answer = insert("t", kIdAndName, 1000);
  EXPECT_NE(answer.find("the table is full"), std::string::npos) << answer;
  EXPECT_TRUE(answer.ends_with("\nRows inserted before the failure: 200")) << answer;
  EXPECT_EQ(number("SELECT count(*) FROM t"), 200);
}

TEST_P(BatchInsertServers, EveryGeneratorIsAcceptedByTypedColumns) {
  // The integer bounds are the whole signed 64-bit range, hence the 64-bit column `i`. The address
  // kind and the last generator of `ux` vary by engine: MariaDB's INET6 column is given IPv6 only,
  // and Null stands in where VALUES refuses DEFAULT.
  const std::string columns =
      R"([{"name":"u","values":[{"type":"RandomUuid"}]},)"
      R"({"name":"ip","values":[{"type":"RandomIpAddress","options":{"contain":")" +
      e.ip_kind +
      R"("}}]},)"
      R"({"name":"d","values":[{"type":"RandomDate"}]},{"name":"tm","values":[{"type":"RandomTime"}]},)"
      R"({"name":"ts","values":[{"type":"RandomDatetime"}]},{"name":"b","values":[{"type":"RandomBoolean"}]},)"
      R"({"name":"i","values":[{"type":"RandomInteger","options":{"min":-9223372036854775808,"max":9223372036854775807}}]},)"
      R"({"name":"f","values":[{"type":"RandomFloat","options":{"min":-1000,"max":1000}},{"type":"Null"}]},)"
      R"({"name":"s","values":[{"type":"RandomText","options":{"min":8,"max":32}}]},)"
      R"({"name":"e","values":[{"type":"RandomEmail"}]},)"
      R"({"name":"ux","values":[{"type":"RandomUnixTimestamp","options":{"ms":true}},{"type":")" +
      (e.takes_default ? "Default" : "Null") + R"("}]}])";
  // Ten statements of random values: a single one the column type rejects would turn the reply
  // into an error.
  EXPECT_EQ(insert("typed", columns, 1000), "null");
  EXPECT_EQ(number("SELECT count(*) FROM typed"), 1000);
}

TEST_P(BatchInsertServers, QuotesAndBackslashesAreStoredExactly) {
  const std::string columns =
      R"([{"name":"a","values":[{"type":"Custom","options":{"value":"C:\\","raw":false}}]},)"
      R"({"name":"b","values":[{"type":"Custom","options":{"value":"O'Brien","raw":false}}]}])";
  EXPECT_EQ(insert("texts", columns, 2), "null");
  // PostgreSQL reads a backslash in a plain literal as an escape on a session whose strings do not conform.
  const bool postgres = e.name == "PostgreSQL";
  // Reopens the window with the setting as its initial statement in place of the usual logging
  // one. The batch's own connection is opened with the same settings, so its literals are read
  // under that rule too.
  if (postgres) {
    h.ok("close", "{}", "w");
    const std::string off = e.config(scratch, "SET standard_conforming_strings = off");
    ASSERT_EQ(h.ok("connect", R"({"config":)" + off + "}", "w"), "null");
    EXPECT_EQ(insert("texts", columns, 2), "null");
  }
  const auto stored = rows("SELECT a, b FROM texts");
  // PostgreSQL has two rows from each of the two sessions, and all four must match.
  ASSERT_EQ(stored.size(), postgres ? 4u : 2u);
  for (const auto& r : stored) {
    EXPECT_EQ(std::get<std::string>(r.at(0).v), "C:\\");
    EXPECT_EQ(std::get<std::string>(r.at(1).v), "O'Brien");
  }
}

// engines() also runs while the tests are being registered, before any SetUp, so it must not need
// a server or the harness.
INSTANTIATE_TEST_SUITE_P(Engines, BatchInsertServers, ::testing::Range<std::size_t>(0, engines().size()),
                         [](const auto& info) { return engines()[info.param].name; });

}  // namespace
}  // namespace qx::commands
