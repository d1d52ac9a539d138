// The runner against shell-script tools in a temporary folder: events, the output file, errors, cancel.

#include "backup/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "testing/file_size_limit.h"

namespace qx::backup {
namespace {

namespace fs = std::filesystem;
using Type = BackupEvent::Type;
using namespace std::chrono_literals;

class BackupRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qx-backup-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string tool(const std::string& body) {
    const auto path = dir_ / "tool.sh";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  // Runs the tool into `out` and answers every event up to the end; `meanwhile` gets the registry's cancel
  // sender while the tool runs.
  std::vector<BackupEvent> run(const std::string& program, const std::string& out,
                               const std::function<void(CancelSignal::Sender&)>& meanwhile = {},
                               const std::optional<EnvVar>& env = std::nullopt) {
    auto channel = make_event_channel(runtime_.executor());
    auto output = open_backup_output(out, out);
    auto cancel =
        run_backup_process(runtime_, start_child(program, {}, env), std::move(output), EventSink(channel));
    if (meanwhile) meanwhile(cancel);
    auto events =
        runtime_.block_on([](std::shared_ptr<EventChannel> ch) -> asio::awaitable<std::vector<BackupEvent>> {
          std::vector<BackupEvent> all;
          for (;;) {
            auto event = co_await ch->async_receive(asio::use_awaitable);
            if (event.type == Type::End) co_return all;
            all.push_back(std::move(event));
          }
        }(channel));
    cancel.reset();
    return events;
  }

  static std::vector<std::string> payloads(const std::vector<BackupEvent>& events, bool with_stdout = true) {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (with_stdout || e.type != Type::Stdout) out.push_back(e.payload_json());
    return out;
  }

  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  Runtime runtime_{2, 2};
  fs::path dir_;
};

TEST_F(BackupRunner, CopiesOutputInChunksWithRisingTotals) {
  std::string data(70000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 256);
  std::ofstream(dir_ / "src", std::ios::binary) << data;
  const auto out = dir_ / "dump.sql";
  auto events = run(tool("cat '" + (dir_ / "src").string() + "'"), out.string());

  std::vector<std::uint64_t> totals;
  for (const auto& e : events)
    if (e.type == Type::Stdout) totals.push_back(e.total);
  ASSERT_GE(totals.size(), 3u);
  for (std::size_t i = 1; i < totals.size(); ++i) {
    EXPECT_GT(totals[i], totals[i - 1]);
    EXPECT_LE(totals[i] - totals[i - 1], 32768u);
  }
  EXPECT_EQ(totals.back(), 70000u);
  auto rest = payloads(events, false);
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest,
            (std::vector<std::string>{R"({"type":"exit","value":0})", R"({"type":"stdoutcompleted"})"}));
  EXPECT_EQ(contents(out), data);
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(BackupRunner, ReportsExitCodesStderrLinesAndSignals) {
  const auto out = (dir_ / "none.sql").string();
  EXPECT_EQ(payloads(run(tool("exit 0"), out)), (std::vector<std::string>{R"({"type":"exit","value":0})"}));
  EXPECT_FALSE(fs::exists(out));

  // Lines keep their line feed, the last one without; bytes that are not UTF-8 do not stop the reading.
  // Each activity keeps its own order; the exit may come between the error lines.
  auto lines = payloads(run(tool(R"(printf 'one\n\377bad\nlast' >&2; exit 3)"), out));
  const auto exit_at = std::find(lines.begin(), lines.end(), R"({"type":"exit","value":3})");
  ASSERT_NE(exit_at, lines.end());
  lines.erase(exit_at);
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"type":"stderr","value":"one\n"})",
                                             "{\"type\":\"stderr\",\"value\":\"\xef\xbf\xbd"
                                             "bad\\n\"}",
                                             R"({"type":"stderr","value":"last"})"}));

  // Killed from elsewhere, not cancelled.
  EXPECT_EQ(payloads(run(tool("kill -9 $$"), out)),
            (std::vector<std::string>{R"({"type":"exitwithsignal","value":9})"}));
  // Standard input is /dev/null: a tool reading it ends at once instead of waiting on a terminal.
  EXPECT_EQ(payloads(run(tool("cat"), out)), (std::vector<std::string>{R"({"type":"exit","value":0})"}));
}

TEST_F(BackupRunner, CancelKillsTheWholeProcessGroupOnce) {
  // The wrapper's background child holds both pipes open: only killing the group ends the backup.
  const auto program = tool("(sleep 30) & echo started; sleep 30");
  const auto started = std::chrono::steady_clock::now();
  auto events = run(program, (dir_ / "out").string(), [](CancelSignal::Sender& cancel) {
    std::this_thread::sleep_for(200ms);
    cancel.send();
    cancel.send();
  });
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  auto texts = payloads(events);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), R"({"type":"exitwithkill"})"), 1);
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](auto& t) { return t.find("\"exit\"") != t.npos; }),
            0);
}

// The output is opened before the tool starts: a place that cannot hold it fails the start with the
// system's words, and no tool runs.
TEST_F(BackupRunner, AnOutputThatCannotBeMadeFailsBeforeTheToolStarts) {
  std::ofstream(dir_ / "plain") << "a file";
  fs::create_directories(dir_ / "locked");
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const std::pair<std::string, std::string> cases[] = {
      {"missing/out.sql", "No such file or directory"},
      {"plain/out.sql", "Not a directory"},
      // Root may write anywhere.
      {"locked/out.sql", ::geteuid() == 0 ? "" : "Permission denied"},
  };
  for (const auto& [name, error] : cases) {
    if (error.empty()) continue;
    const auto path = (dir_ / name).string();
    try {
      open_backup_output(path, "~/" + name);
      ADD_FAILURE() << name;
    } catch (const BackupError& e) {
      EXPECT_EQ(e.kind(), BackupErrorKind::Output);
      EXPECT_EQ(e.what(), "IO Error: " + error + ": backup failed, nothing written to ~/" + name);
    }
  }
  fs::permissions(dir_ / "locked", fs::perms::owner_all);
}

// A write that fails while the tool runs ends the run with the system's words; the tool is killed for it,
// which is no cancel.
TEST_F(BackupRunner, AFailedWriteEndsTheRunWithItsIoErrorAlone) {
  const auto out = dir_ / "dump.sql";
  std::ofstream(out) << "the previous dump";
  std::optional<test_support::FileSizeLimit> full_disk;
  const auto go = dir_ / "go";
  const auto body =
      "while [ ! -e '" + go.string() + "' ]; do sleep 0.02; done; head -c 1000000 /dev/zero; sleep 30";
  auto events = run(tool(body), out.string(), [&](CancelSignal::Sender&) {
    // The tool runs with the limit it started with; the runner's writes meet this one.
    full_disk.emplace(65536);
    std::ofstream{go};
  });
  full_disk.reset();
  EXPECT_EQ(
      payloads(events, false),
      (std::vector<std::string>{R"j({"type":"ioerror","value":"File too large (the old file was kept)"})j"}));
  EXPECT_EQ(contents(out), "the previous dump");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()),
            3);  // tool.sh, go, dump.sql
}

// The tool starts with SIGPIPE and SIGXFSZ at their defaults, although this process ignores both: a tool
// writing into a closed pipe or past a file-size limit ends as it would from a shell.
TEST_F(BackupRunner, TheToolStartsWithDefaultSignalHandling) {
  const auto saved_pipe = ::signal(SIGPIPE, SIG_IGN);
  const auto saved_size = ::signal(SIGXFSZ, SIG_IGN);
  const auto out = dir_ / "status.txt";
  const auto events = run(tool("grep '^SigIgn:' /proc/$$/status"), out.string());
  ::signal(SIGPIPE, saved_pipe);
  ::signal(SIGXFSZ, saved_size);
  ASSERT_TRUE(fs::exists(out)) << ::testing::PrintToString(payloads(events));
  std::istringstream lines(contents(out));
  std::map<std::string, unsigned long long> masks;
  for (std::string name, hex; lines >> name >> hex;) masks[name] = std::stoull(hex, nullptr, 16);
  ASSERT_EQ(masks.size(), 1u) << contents(out);
  const unsigned long long ours = (1ull << (SIGPIPE - 1)) | (1ull << (SIGXFSZ - 1));
  EXPECT_EQ(masks["SigIgn:"] & ours, 0u) << contents(out);
}

// The output goes to a temporary file beside the chosen one and takes the chosen name only when it is
// complete and the tool exited 0: a failed, killed or cancelled run leaves the folder as it was, an older
// file included.
TEST_F(BackupRunner, OnlyACompleteRunTakesTheChosenName) {
  const auto out = dir_ / "dump.sql";
  const auto no_part = [&] {
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().extension() == ".part") return false;
    return true;
  };
  // While the tool runs, its bytes are in a ".part" file and the chosen name is untouched.
  const auto seen = payloads(run(tool("printf data; while ! ls '" + dir_.string() +
                                      "'/dump.sql.*.part >/dev/null 2>&1; do sleep 0.05; done; [ -e '" +
                                      out.string() + "' ] && exit 9; exit 0"),
                                 out.string()));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), R"({"type":"exit","value":0})"), 1)
      << ::testing::PrintToString(seen);
  EXPECT_EQ(seen.back(), R"({"type":"stdoutcompleted"})");
  EXPECT_EQ(contents(out), "data");
  EXPECT_TRUE(no_part());

  struct Case {
    const char* what;
    std::string body;
    std::function<void(CancelSignal::Sender&)> meanwhile;
  };
  const Case cases[] = {
      {"a failing tool", "printf partial; exit 3", {}},
      {"a tool killed from elsewhere", "printf partial; kill -9 $$", {}},
      {"a cancelled tool", "printf partial; exec sleep 30",
       [&](CancelSignal::Sender& cancel) {
         while (no_part()) std::this_thread::sleep_for(10ms);
         cancel.send();
       }},
  };
  for (const auto& c : cases) {
    std::ofstream(out) << "the previous dump";
    const auto texts = payloads(run(tool(c.body), out.string(), c.meanwhile));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), R"({"type":"stdoutcompleted"})"), 0) << c.what;
    EXPECT_EQ(contents(out), "the previous dump") << c.what;
    EXPECT_TRUE(no_part()) << c.what;
  }
}

TEST_F(BackupRunner, PasswordVariableReplacesAnInheritedOne) {
  ::setenv("QX_TEST_SECRET", "inherited", 1);
  const auto out = dir_ / "env";
  run(tool("env | grep '^QX_TEST_SECRET='"), out.string(), {}, EnvVar{"QX_TEST_SECRET", "given"});
  ::unsetenv("QX_TEST_SECRET");
  EXPECT_EQ(contents(out), "QX_TEST_SECRET=given\n");
}

TEST(BackupStart, AMissingProgramFailsBeforeAnythingRuns) {
  try {
    start_child("qx-no-such-tool", {}, std::nullopt);
    FAIL();
  } catch (const BackupError& e) {
    EXPECT_STREQ(e.what(), "Failed to run command: No such file or directory");
  }
}

TEST(BackupPaths, ExpandsOnlyALeadingTildeSegment) {
  const std::string home = std::getenv("HOME");
  const std::pair<std::string, std::string> cases[] = {
      {"~", home},        {"~/b.sql", home + "/b.sql"}, {"~x/b.sql", "~x/b.sql"},
      {"a/~/b", "a/~/b"}, {"rel.sql", "rel.sql"},
  };
  for (const auto& [path, expanded] : cases) EXPECT_EQ(expand_tilde(path), expanded) << path;
}

}  // namespace
}  // namespace qx::backup
