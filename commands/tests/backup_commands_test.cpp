// The backup commands through the router: preview, ids, events to the calling window only, cancel.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "commands/testing/backup_helpers.h"

namespace {

// Every tool this program starts passes through here on its way to the C library, so a test can see what
// the backup's folder held at that moment.
std::function<void()> on_spawn;

}  // namespace

extern "C" int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                            const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  if (on_spawn) on_spawn();
  using Spawn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                        char* const[], char* const[]);
  static const auto real = reinterpret_cast<Spawn>(::dlsym(RTLD_NEXT, "posix_spawnp"));
  return real(pid, file, actions, attr, argv, envp);
}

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

// The output is opened before anything else: a place that cannot hold it (a folder among them) fails the
// start with the system's words, no tool is started and no id is used.
TEST(BackupCommands, AnOutputThatCannotBeMadeFailsTheStartBeforeTheToolRuns) {
  Harness h(false);
  const auto tool = tool_script(h, "echo data");
  std::ofstream(h.folder.path() / "plain") << "a file";
  std::filesystem::create_directories(h.folder.path() / "folder");
  const std::pair<std::string, std::string> cases[] = {
      {"missing/out.sql", "No such file or directory"},
      {"plain/out.sql", "Not a directory"},
      {"folder", "Is a directory"},
  };
  int spawned = 0;
  on_spawn = [&] { ++spawned; };
  for (const auto& [name, error] : cases) {
    const auto path = (h.folder.path() / name).string();
    EXPECT_EQ(h.error("start_backup", start(tool, path)),
              "IO Error: " + error + ": backup failed, nothing written to " + path);
    EXPECT_EQ(spawned, 0) << name;
  }
  on_spawn = nullptr;
  EXPECT_TRUE(std::filesystem::is_empty(h.folder.path() / "folder"));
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

// The tool starts only once its output's temporary file exists beside the chosen name, readable by the user
// alone (the tool writes down the mode it finds); the dump then replaces the older file, keeping its mode.
TEST(BackupCommands, TheOutputIsOpenedBeforeTheToolStarts) {
  Harness h(false);
  const auto out = h.folder.path() / "dump.sql";
  std::ofstream(out) << "the previous dump";
  std::filesystem::permissions(out, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto parts = [&] {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(h.folder.path()))
      n += entry.path().filename().string().starts_with("dump.sql.") && entry.path().extension() == ".part";
    return n;
  };
  const auto seen = h.folder.path() / "seen";
  const auto tool = tool_script(
      h, "stat -c %a '" + out.string() + "'.*.part > '" + seen.string() + "'; printf 'the new dump'");
  std::optional<int> parts_at_start;
  on_spawn = [&] { parts_at_start = parts(); };
  ASSERT_EQ(h.ok("start_backup", start(tool, out.string())), "0");
  on_spawn = nullptr;
  const auto events = finished_events(h, "main", 0);
  EXPECT_TRUE(has(events, "stdoutcompleted")) << ::testing::PrintToString(events);
  EXPECT_EQ(parts_at_start, 1);
  std::ifstream seen_in(seen);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(seen_in), {}), "600\n");
  std::ifstream out_in(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(out_in), {}), "the new dump");
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(parts(), 0);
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
  EXPECT_EQ(h.error("start_backup",
                    start_args(nlohmann::json::parse(config), (h.folder.path() / "out.rdb").string())),
            "Invalid port number");
}

}  // namespace
}  // namespace qx::commands
