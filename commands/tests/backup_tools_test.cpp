// Backups with Debian's real dump tools against the test servers (QX_*): each dump is restored and compared,
// passwords reach the tools only through their variables, and the SSH tunnel closes with the backup.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "commands/testing/backup_helpers.h"
#include "pg/testing/server.h"
#include "proxy/testing/ssh_fixture.h"

namespace qx::commands {
namespace {

using namespace testing;
using nlohmann::json;
using proxy::testing::env;
using proxy::testing::output;
using proxy::testing::sh;

// Runs whole backups through the command router with real tools and judges them by their results.
// A test builds a config, starts it with started_id, gathers the events for that id until the run
// ends, and then loads the dump into a fresh database or searches its bytes. Shell commands
// prepare the source data and read back the restored copy. Two tests cancel a running backup to
// see what remains of its output file or its tunnel port. Server addresses and accounts come from
// QX_ variables, except in the SQLite test and the SCRAM test, which starts its own cluster.
std::string q(const std::string& s) {
  std::string out = "'";
  // Inside single quotes the shell gives no character a meaning except the quote itself, so each
  // one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool port_accepts(std::uint16_t port);

// The tunnel's listener closes once its stop handle is released, which may take a moment.
bool port_closes(std::uint16_t port) {
  // Polls 150 times with 20 ms between tries, so a port that stays open fails after about three
  // seconds.
  for (int i = 0; i < 150; ++i) {
    if (!port_accepts(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Makes one real connection to the loopback address and drops it at once. A refused connection
// means that nothing listens there any more, which is how port_closes notices the end of a tunnel.
bool port_accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

std::uint32_t started_id(Harness& h, const json& config, const std::string& path) {
  const auto answer = h.ok("start_backup", start_args(config, path));
  // This check comes before the conversion so that a refused start puts its message in the test
  // log; stoul throws on text that does not begin with a number.
  EXPECT_FALSE(answer.starts_with("(error)")) << answer;
  return static_cast<std::uint32_t>(std::stoul(answer));
}

// Success takes two separate events: exit code 0 says the tool was content, and stdoutcompleted
// says its output was completed as a file. A cancelled run yields neither.
void expect_clean_exit(const std::vector<std::string>& events) {
  EXPECT_TRUE(has(events, R"({"type":"exit","value":0})")) << ::testing::PrintToString(events);
  EXPECT_TRUE(has(events, "stdoutcompleted"));
}

// The port is text, as in the page's config, which lets the tunnel test pass a value with a plus
// sign in front. The empty pg_dump_path selects plain pg_dump, and callers change single options
// in the returned object.
json pg_config(const std::string& port, const std::string& user, const std::string& password,
               const std::string& database, const std::string& format) {
  return {{"type", "PostgreSQL"},
          {"options",
           {{"pg_dump_path", ""},
            {"host", "127.0.0.1"},
            {"port", port},
            {"username", user},
            {"password", password},
            {"database", database},
            {"format", format},
            {"statement", "Copy"},
            {"schemas", json::array()},
            {"exclude_schemas", json::array()},
            {"tables", json::array()},
            {"exclude_tables", json::array()},
            {"flags", json::array()},
            {"custom", ""}}}};
}

TEST(BackupTools, Sqlite3DumpsExactlyTheNamedTables) {
  Harness h(false);
  const auto db = (h.folder.path() / "src db.sqlite").string();
  // The tables my and tax are decoys. Splitting "my table" at its space would also pick up my, and
  // an unescaped underscore in t_x is a LIKE wildcard for one character, so it would match tax as
  // well.
  sh("sqlite3 " + q(db) +
     " \"CREATE TABLE [my table](a); INSERT INTO [my table] VALUES (1),('x y');"
     " CREATE TABLE my(b); CREATE TABLE t_x(c); INSERT INTO t_x VALUES (3); CREATE TABLE tax(d);\"");
  const auto out = (h.folder.path() / "two.sql").string();
  const auto id = started_id(h, sqlite_config("", db, {"my table", "t_x"}), out);
  expect_clean_exit(finished_events(h, "main", id));
  const auto restored = (h.folder.path() / "restored.sqlite").string();
  sh("sqlite3 " + q(restored) + " < " + q(out));
  // A decoy that slipped into the dump would show up here as an extra name in the restored schema.
  EXPECT_EQ(output("sqlite3 " + q(restored) + " \"SELECT name FROM sqlite_schema ORDER BY name\""),
            "my table\nt_x\n");
  EXPECT_EQ(output("sqlite3 " + q(restored) + " \"SELECT * FROM [my table]; SELECT * FROM t_x\""),
            "1\nx y\n3\n");

  // With no tables named, the backup must equal the shell's own .dump output byte for byte.
  const auto whole = (h.folder.path() / "all.sql").string();
  expect_clean_exit(finished_events(h, "main", started_id(h, sqlite_config("", db), whole)));
  EXPECT_EQ(proxy::testing::read_file(whole), output("sqlite3 " + q(db) + " .dump"));
}

TEST(BackupTools, PgDumpWithAScramPasswordInEveryFormat) {
  Harness h(false);
  // The administrator connects without a password, so setup and restore do not depend on the one
  // under test; scram_user can get in only by proving its password.
  pg::testing::TestCluster cluster(
      {.hba = {"host all postgres 127.0.0.1/32 trust", "host all scram_user 127.0.0.1/32 scram-sha-256"}});
  const auto port = std::to_string(cluster.port());
  const std::string psql = "psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " + port + " -U postgres ";
  // The SET precedes CREATE ROLE in the same session, so the stored secret is of the SCRAM kind
  // the host rule demands. CREATE DATABASE has its own -c because psql sends each -c string as one
  // transaction, and that statement cannot run inside one.
  sh(psql +
     "-c \"SET password_encryption = 'scram-sha-256'; CREATE ROLE scram_user LOGIN PASSWORD 'p w''s'\"" +
     " -c \"CREATE DATABASE app OWNER scram_user\"");
  sh("PGPASSWORD=\"p w's\" psql -X -q -h 127.0.0.1 -p " + port +
     " -U scram_user app -c \"CREATE TABLE t(id int PRIMARY KEY, v text);"
     " INSERT INTO t SELECT g, 'row ' || g FROM generate_series(1, 1000) g\"");
  ::setenv("PGPASSWORD", "inherited and wrong", 1);
  // PGPASSWORD holds a wrong value throughout this loop, so a dump succeeds only if the configured
  // password replaces the inherited one for the tool.
  for (const char* format : {"Plain", "Custom", "Tar"}) {
    const auto out = (h.folder.path() / (std::string("app.") + format)).string();
    const auto id = started_id(h, pg_config(port, "scram_user", "p w's", "app", format), out);
    expect_clean_exit(finished_events(h, "main", id));
    std::string target = std::string("copy_") + format;
    // PostgreSQL folds unquoted names to lower case while psql -d takes them literally: CREATE
    // DATABASE copy_Plain would make copy_plain, and connecting to copy_Plain would then fail.
    std::transform(target.begin(), target.end(), target.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    sh(psql + "-c \"CREATE DATABASE " + target + "\"");
    // A plain dump is an SQL script for psql; the custom and tar archives can be read only by
    // pg_restore.
    if (std::string(format) == "Plain") {
      sh(psql + "-d " + target + " -f " + q(out) + " >/dev/null");
    } else {
      sh("pg_restore --no-owner -h 127.0.0.1 -p " + port + " -U postgres -d " + target + " " + q(out));
    }
    // The ids 1 to 1000 add up to 500500. The largest v is "row 999", not "row 1000", because text
    // is compared character by character and 9 sorts after 1.
    EXPECT_EQ(output(psql + "-d " + target + " -At -c \"SELECT count(*), sum(id), max(v) FROM t\""),
              "1000|500500|row 999\n")
        << format;
  }
  ::unsetenv("PGPASSWORD");

  // A wrong password is the tool's own failure: its error lines and exit code, never the password.
  const auto id = started_id(h, pg_config(port, "scram_user", "wrong secret", "app", "Plain"),
                             (h.folder.path() / "bad.sql").string());
  const auto events = finished_events(h, "main", id, false);
  EXPECT_TRUE(has(events, "password authentication failed")) << ::testing::PrintToString(events);
  EXPECT_FALSE(has(events, "wrong secret"));
  EXPECT_FALSE(has(events, R"("value":0})"));
}

// A database of the shared test server that this test alone uses: other tests create and drop schemas in
// "postgres" while they run, and a dump that meets one of them half gone fails.
std::string own_database(const std::string& tag) {
  // The process id keeps test programs running at the same time apart. The name goes into SQL
  // unquoted, so a tag must be lower case and valid inside an identifier.
  const std::string name = "qx_backup_" + tag + "_" + std::to_string(::getpid());
  const std::string psql =
      "psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " + env("QX_PG_PORT") + " -U " + env("QX_PG_USER") + " ";
  // The drop clears a database left by an earlier process with the same id. Both statements need
  // their own -c, as neither may run inside a transaction block.
  sh(psql + "-d postgres -c \"DROP DATABASE IF EXISTS " + name + "\" -c \"CREATE DATABASE " + name + "\"");
  sh(psql + "-d " + name + " -c \"CREATE TABLE t(id int PRIMARY KEY); INSERT INTO t VALUES (1), (2)\"");
  return name;
}

TEST(BackupTools, PgDumpOfTheTestServer) {
  Harness h(false);
  const auto out = (h.folder.path() / "pg.sql").string();
  const auto id =
      started_id(h, pg_config(env("QX_PG_PORT"), env("QX_PG_USER"), "", own_database("plain"), "Plain"), out);
  expect_clean_exit(finished_events(h, "main", id));
  // pg_dump writes this line after all the data, so finding it shows that the file was not cut
  // short.
  EXPECT_NE(proxy::testing::read_file(out).find("PostgreSQL database dump complete"), std::string::npos);
}

// Cancelled while pg_dump is still copying rows: its partial output never takes the chosen name, an earlier
// dump under that name stays as it was, and nothing says the backup completed.
TEST(BackupTools, PgDumpCancelledMidRunLeavesNoDumpUnderTheChosenName) {
  Harness h(false);
  const auto database = own_database("cancel");
  // Each v holds 4 times 32 characters, so 1,500,000 rows make roughly 190 MB of text, enough to
  // keep pg_dump copying while the test notices the growth and cancels.
  sh("psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " + env("QX_PG_PORT") + " -U " + env("QX_PG_USER") +
     " -d " + database +
     " -c \"CREATE TABLE big AS SELECT g AS id, repeat(md5(g::text), 4) AS v"
     " FROM generate_series(1, 1500000) g\"");
  const auto folder = h.folder.path();
  const auto out = (folder / "big.sql").string();
  std::ofstream(out) << "the previous dump";
  const auto partial = [&]() -> std::optional<std::filesystem::path> {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".part") return entry.path();
    return std::nullopt;
  };
  const auto id = started_id(h, pg_config(env("QX_PG_PORT"), env("QX_PG_USER"), "", database, "Plain"), out);
  // Rows are being copied: the temporary file beside the chosen one has grown past the schema part.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The limit of 1 << 20 is 1,048,576 bytes, far more than the schema and the two rows of t can
  // fill, so passing it means rows of big are arriving. The assertion ends the test after 60
  // seconds.
  for (;;) {
    std::error_code ec;
    const auto part = partial();
    if (part && std::filesystem::file_size(*part, ec) > (1u << 20)) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "pg_dump wrote nothing";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(h.ok("cancel_backup", json{{"id", id}}.dump()), "null");
  const auto events = finished_events(h, "main", id, false);
  EXPECT_TRUE(has(events, "exitwithkill")) << ::testing::PrintToString(events);
  EXPECT_FALSE(has(events, "stdoutcompleted"));
  // The quotes belong to the pattern: without them it would also match exitwithkill, which this
  // run must report.
  EXPECT_FALSE(has(events, R"("exit")"));
  // The temporary file may outlive the last event for a moment, so its removal gets up to ten
  // seconds (500 waits of 20 ms).
  for (int i = 0; i < 500 && partial(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(partial());
  EXPECT_EQ(proxy::testing::read_file(out), "the previous dump");
  sh("psql -X -q -h 127.0.0.1 -p " + env("QX_PG_PORT") + " -U " + env("QX_PG_USER") +
     " -d postgres -c \"DROP DATABASE " + database + "\"");
}

json mysql_config(const std::vector<std::string>& databases) {
  return {{"type", "MySQL"},
          {"options",
           {{"mysqldump_path", ""},
            {"host", env("QX_MARIADB_HOST")},
            {"port", env("QX_MARIADB_PORT")},
            {"username", env("QX_MARIADB_USER")},
            {"password", env("QX_MARIADB_PASSWORD")},
            {"databases", databases},
            {"tables", json::array()},
            {"ignore_tables", json::array()},
            {"flags", {"--skip-dump-date"}},
            {"custom", "--single-transaction"}}}};
}

TEST(BackupTools, MysqldumpRestoredAndCompared) {
  Harness h(false);
  // The client takes --no-defaults only as its first option; it keeps option files on the machine
  // from changing the connection. The password travels in the environment, not among the
  // arguments.
  const std::string client = "MYSQL_PWD=" + env("QX_MARIADB_PASSWORD") + " mariadb --no-defaults -h " +
                             env("QX_MARIADB_HOST") + " -P " + env("QX_MARIADB_PORT") + " -u " +
                             env("QX_MARIADB_USER") + " ";
  sh(client +
     "-e \"DROP DATABASE IF EXISTS qx_backup_src; CREATE DATABASE qx_backup_src;"
     " CREATE TABLE qx_backup_src.t(id int PRIMARY KEY, v varchar(20));"
     " INSERT INTO qx_backup_src.t VALUES (1,'a'),(2,'b c'),(3,NULL)\"");
  const auto out = (h.folder.path() / "my.sql").string();
  const auto id = started_id(h, mysql_config({"qx_backup_src"}), out);
  expect_clean_exit(finished_events(h, "main", id));
  // The source is dropped and the dump is loaded without naming a database, so the restore works
  // only if the dump itself creates and selects qx_backup_src.
  sh(client + "-e \"DROP DATABASE qx_backup_src\"");
  sh(client + "< " + q(out));
  // IFNULL turns the NULL of row 3 into a dash, so it cannot be confused with a stored string
  // "NULL" or an empty one.
  EXPECT_EQ(output(client + "-N -e \"SELECT id, IFNULL(v, '-') FROM qx_backup_src.t ORDER BY id\""),
            "1\ta\n2\tb c\n3\t-\n");
  sh(client + "-e \"DROP DATABASE qx_backup_src\"");

  // A name the tool would read as an option never reaches it.
  EXPECT_EQ(h.error("start_backup", start_args(mysql_config({"--result-file=/tmp/qx-x"}), out)),
            "A database name cannot start with \"-\": --result-file=/tmp/qx-x");
}

TEST(BackupTools, RedisSnapshotWithAnAclUser) {
  Harness h(false);
  const std::string cli = "redis-cli -h " + env("QX_REDIS_HOST") + " -p " + env("QX_REDIS_PORT") + " ";
  // Each rule is quoted for the shell, which would otherwise take > as a redirection, expand ~*
  // and split the password at its space. The user may run every command on every key.
  sh(cli + "ACL SETUSER qx_backup on '>acl pass' '+@all' '~*' >/dev/null");
  sh(cli + "SET qx_backup_key value >/dev/null");
  json config = {{"type", "Redis"},
                 {"options",
                  {{"redis_cli_path", ""},
                   {"host", env("QX_REDIS_HOST")},
                   {"port", env("QX_REDIS_PORT")},
                   {"username", "qx_backup"},
                   {"password", "acl pass"}}}};
  const auto out = (h.folder.path() / "dump.rdb").string();
  const auto id = started_id(h, config, out);
  const auto events = finished_events(h, "main", id);
  // The account goes as soon as the run has ended, before any check on its result.
  sh(cli + "ACL DELUSER qx_backup >/dev/null");
  expect_clean_exit(events);
  const auto rdb = proxy::testing::read_file(out);
  // An RDB file opens with the letters REDIS, and a key name this short is stored as plain bytes,
  // so a text search finds it.
  EXPECT_TRUE(rdb.starts_with("REDIS")) << rdb.substr(0, 16);
  EXPECT_NE(rdb.find("qx_backup_key"), std::string::npos);
}

// Adds nothing to the SSH fixture; it only gives these tests their own suite name.
class BackupTunnel : public proxy::testing::SshTest {};

TEST_F(BackupTunnel, PgDumpThroughTheSshdAndThePortClosesAfterEndAndCancel) {
  Harness h(false);
  // The config carries the text of the private key, not the path of its file.
  json proxy = {
      {"type", "ssh"},
      {"options",
       {{"host", env("QX_SSH_HOST")},
        {"port", std::stoi(env("QX_SSH_PORT"))},
        {"user", env("QX_SSH_USER")},
        {"auth", {{"type", "key"}, {"options", {{"key", proxy::testing::read_file(env("QX_SSH_KEY"))}}}}}}}};
  // The wrapper shows the arguments it was given on standard error, then runs the real tool.
  const auto wrapper = tool_script(h, "echo \"$@\" >&2; exec pg_dump \"$@\"");
  // The plus sign tells typed text from a parsed number: the preview must repeat it, while the
  // tunnel must still reach the right port.
  json config = pg_config("+" + env("QX_PG_PORT"), env("QX_PG_USER"), "", own_database("tunnel"), "Plain");
  config["options"]["pg_dump_path"] = wrapper;
  config["options"]["proxy"] = proxy;
  EXPECT_NE(
      h.ok("backup_command_preview", json{{"config", config}}.dump()).find("--port +" + env("QX_PG_PORT")),
      std::string::npos);

  // Finds the tunnel's local port in the arguments that the wrapper echoed. The searched text is
  // 24 characters long, so the number starts at offset 24, and stoi stops at the space behind it.
  // Zero means that no event has shown the arguments yet.
  auto local_port = [](const std::vector<std::string>& events) -> std::uint16_t {
    for (const auto& e : events) {
      const auto at = e.find("--host 127.0.0.1 --port ");
      if (at != std::string::npos) return static_cast<std::uint16_t>(std::stoi(e.substr(at + 24)));
    }
    return 0;
  };
  const auto out = (h.folder.path() / "tunnel.sql").string();
  const auto id = started_id(h, config, out);
  const auto events = finished_events(h, "main", id);
  expect_clean_exit(events);
  const auto port = local_port(events);
  ASSERT_NE(port, 0) << ::testing::PrintToString(events);
  // The server's own port here would mean that the tool had been pointed past the tunnel.
  EXPECT_NE(port, std::stoi(env("QX_PG_PORT")));
  EXPECT_NE(proxy::testing::read_file(out).find("PostgreSQL database dump complete"), std::string::npos);
  EXPECT_TRUE(port_closes(port));

  // This tool never connects; it only keeps the backup, and with it the tunnel, alive. With exec,
  // sleep takes over the script's process, so no child is left behind when that process is killed.
  config["options"]["pg_dump_path"] = tool_script(h, "echo \"$@\" >&2; exec sleep 30", "slow.sh");
  const auto slow = started_id(h, config, out);
  // Having an id does not mean that output has arrived, so this waits until the echoed arguments
  // reveal the port.
  const auto shown = backup_events(h, "main", slow, [&](const auto& e) { return local_port(e) != 0; });
  const auto slow_port = local_port(shown);
  ASSERT_NE(slow_port, 0);
  // Without this check, the wait for closing below would also pass for a port that had never been
  // open.
  EXPECT_TRUE(port_accepts(slow_port));
  EXPECT_EQ(h.ok("cancel_backup", json{{"id", slow}}.dump()), "null");
  EXPECT_TRUE(port_closes(slow_port));
  EXPECT_TRUE(has(finished_events(h, "main", slow, false), "exitwithkill"));
}

}  // namespace
}  // namespace qx::commands
