// The backup commands through the router: preview, ids, events to the calling window only, cancel.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "commands/testing/backup_helpers.h"

namespace qx::commands {
namespace {

using namespace testing;
using namespace std::chrono_literals;

std::string start(const std::string& program, const std::string& path) {
  return start_args(sqlite_config(program, "a.db"), path);
}

TEST(BackupCommands, PreviewQuotesTheCommandLine) {
  Harness h(false);
  const std::pair<std::string, std::string> cases[] = {
      {sqlite_config("", "/d/my db.sqlite").dump(), R"("sqlite3 '/d/my db.sqlite' .dump")"},
      {R"(["SQLite",["~/sq","a.db",["t"]]])", R"("'~/sq' a.db '.dump \"t\"'")"},
      {R"({"type":"PostgreSQL","options":{"pg_dump_path":"","host":"h","port":"1","username":"","password":"hidden",)"
       R"("database":"","format":"Plain","statement":"Copy","schemas":[],"exclude_schemas":[],"tables":[],)"
       R"("exclude_tables":[],"flags":[],"custom":"--x"}})",
       R"("pg_dump --host h --port 1 --no-password --format plain --x")"},
  };
  for (const auto& [config, line] : cases)
    EXPECT_EQ(h.ok("backup_command_preview", R"({"config":)" + config + "}"), line) << config;

  EXPECT_EQ(h.error("backup_command_preview", R"({"config":{"type":"SQLite"}})"),
            "invalid args `config` for command `backup_command_preview`: missing field `options`");
  EXPECT_EQ(
      h.error("backup_command_preview", "{}"),
      "invalid args `config` for command `backup_command_preview`: command backup_command_preview missing "
      "required key config");
  EXPECT_EQ(h.error("backup_command_preview",
                    R"({"config":["MySQL",["","h","1","","",[],[],[],[],"'open",null]]})"),
            "Invalid custom shell arguments");
}

TEST(BackupCommands, IdsCountOnlyStartedToolsAndEventsReachTheCallingWindow) {
  Harness h(false);
  const auto out = (h.folder.path() / "out.sql").string();
  EXPECT_EQ(h.error("start_backup", start("qx-no-such-tool", out), "backup_c1"),
            "Failed to run command: No such file or directory");
  EXPECT_EQ(h.error("start_backup", R"({"config":)" + sqlite_config("x", "a.db").dump() + R"(,"path":1})"),
            "invalid args `path` for command `start_backup`: invalid type: integer `1`, expected a string");

  const auto tool = tool_script(h, "echo hello; echo warn >&2");
  ASSERT_EQ(h.ok("start_backup", start(tool, out), "backup_c1"), "0");
  auto events = finished_events(h, "backup_c1", 0);
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events,
            (std::vector<std::string>{R"({"type":"exit","value":0})", R"({"type":"stderr","value":"warn\n"})",
                                      R"({"type":"stdout","value":6})", R"({"type":"stdoutcompleted"})"}));
  std::ifstream in(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello\n");

  ASSERT_EQ(h.ok("start_backup", start(tool, out), "backup_c2"), "1");
  finished_events(h, "backup_c2", 1);
  for (const auto& call : h.windows.calls()) EXPECT_TRUE(call.starts_with("emit_to backup_c")) << call;
}

// The output is opened before anything else: a place that cannot hold it fails the start with the system's
// words, no tool runs (it would leave the marker) and no id is used.
TEST(BackupCommands, AnOutputThatCannotBeMadeFailsTheStartBeforeTheToolRuns) {
  Harness h(false);
  const auto marker = h.folder.path() / "started";
  const auto tool = tool_script(h, "touch '" + marker.string() + "'; echo data");
  std::ofstream(h.folder.path() / "plain") << "a file";
  const std::pair<std::string, std::string> cases[] = {
      {"missing/out.sql", "No such file or directory"},
      {"plain/out.sql", "Not a directory"},
  };
  for (const auto& [name, error] : cases) {
    const auto path = (h.folder.path() / name).string();
    EXPECT_EQ(h.error("start_backup", start(tool, path)),
              "IO Error: " + error + ": backup failed, nothing written to " + path);
    EXPECT_FALSE(std::filesystem::exists(marker)) << name;
  }
  // Asked to, the start makes the folder (the default "~/Downloads" of a new account).
  const char* saved_home = std::getenv("HOME");
  const std::string home = saved_home ? saved_home : "";
  ::setenv("HOME", h.folder.path().c_str(), 1);
  auto args = nlohmann::json::parse(start(tool, "~/Downloads/new/out.sql"));
  args["make_folder"] = true;
  const std::string id = h.ok("start_backup", args.dump());
  ::setenv("HOME", home.c_str(), 1);
  ASSERT_EQ(id, "0");
  const auto events = finished_events(h, "main", 0);
  EXPECT_TRUE(has(events, "stdoutcompleted")) << ::testing::PrintToString(events);
  std::ifstream in(h.folder.path() / "Downloads" / "new" / "out.sql");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "data\n");
}

TEST(BackupCommands, CancelEarlyStillDeliversEveryEvent) {
  Harness h(false);
  const auto marker = h.folder.path() / "started";
  const auto tool =
      tool_script(h, "echo begun; echo note >&2; touch '" + marker.string() + "'; exec sleep 30");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(h.ok("start_backup", start(tool, (h.folder.path() / "o").string())), "0");
  // Cancelled as soon as the tool has written, normally well within the forwarder's first 300 ms.
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() - started < 10s)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(h.ok("cancel_backup", R"({"id":0})"), "null");
  EXPECT_EQ(h.ok("cancel_backup", R"({"id":0})"), "null");
  // A cancelled run's output is never completed: nothing is left under the chosen name.
  auto events = backup_events(h, "main", 0, [](const std::vector<std::string>& e) {
    return has(e, "exitwithkill") && has(e, R"("type":"stdout","value")");
  });
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);  // the tool alone would take 30 s
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events,
            (std::vector<std::string>{R"({"type":"exitwithkill"})", R"({"type":"stderr","value":"note\n"})",
                                      R"({"type":"stdout","value":6})"}));
  EXPECT_FALSE(std::filesystem::exists(h.folder.path() / "o"));

  EXPECT_EQ(h.ok("cancel_backup", R"({"id":4294967295})"), "null");
  for (const char* bad : {R"({"id":-1})", R"({"id":4294967296})", R"({"id":1.5})", R"({"id":"1"})"})
    EXPECT_TRUE(h.error("cancel_backup", bad).starts_with("invalid args `id` for command `cancel_backup`: "))
        << bad;
}

// No DuckDB shell is packaged here: a stand-in checks the command line and environment it is given.
TEST(BackupCommands, DuckDbShellGetsTheDatabaseAndTheQuotedTables) {
  Harness h(false);
  const auto fake =
      tool_script(h, R"(printf '%s|' "$@"; [ "$PGPASSWORD" = "not for duckdb" ] && echo env-kept)", "duckdb");
  const nlohmann::json config = {
      {"type", "DuckDB"},
      {"options", {{"duckdb_path", fake}, {"database_path", "-d.duckdb"}, {"tables", {"a b", "t_x"}}}}};
  const auto out = (h.folder.path() / "duck.sql").string();
  ::setenv("PGPASSWORD", "not for duckdb", 1);  // inherited unchanged: DuckDB has no password variable
  ASSERT_EQ(h.ok("start_backup", start_args(config, out)), "0");
  ::unsetenv("PGPASSWORD");
  finished_events(h, "main", 0);
  std::ifstream in(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "./-d.duckdb|.dump \"a b\" \"t\\\\_x\"|env-kept\n");
}

TEST(BackupCommands, TunnelPortIsCheckedBeforeConnecting) {
  Harness h(false);
  const std::string config =
      R"({"type":"Redis","options":{"redis_cli_path":"","host":"h","port":"63x79","proxy":{"type":"ssh",)"
      R"("options":{"host":"127.0.0.1","port":1,"user":"u","auth":{"type":"password","options":{"password":"p"}}}}}})";
  EXPECT_EQ(h.error("start_backup", start_args(nlohmann::json::parse(config), "/tmp/x")),
            "Invalid port number");
}

}  // namespace
}  // namespace qx::commands
