#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "store/history.h"
#include "store/queries.h"
#include "store_fixture.h"

extern char** environ;

namespace qx::store::testing {
namespace {

// Starts the writer on `folder` with its output on a pipe; with `rounds`, it writes that many and ends.
std::pair<pid_t, FILE*> start_writer(const std::filesystem::path& folder, const std::string& rounds = "") {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string program = QX_CRASH_WRITER;
  std::string dir = folder.string();
  std::string count = rounds;
  char* argv[] = {program.data(), dir.data(), rounds.empty() ? nullptr : count.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) throw std::runtime_error("could not start the writer");
  return {pid, ::fdopen(fds[0], "r")};
}

TEST(Crash, AWriterKilledMidwayLosesNothingItAcknowledged) {
  TempFolder tmp;
  auto [pid, out] = start_writer(tmp.path());
  std::vector<std::pair<std::string, std::string>> acknowledged;  // qid, content
  char qid[64];
  int n = 0;
  while (acknowledged.size() < 60 && std::fscanf(out, "%63s %d", qid, &n) == 2) {
    acknowledged.emplace_back(qid, "select " + std::to_string(n));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::fclose(out);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended before it was killed";
  ASSERT_EQ(acknowledged.size(), 60u);

  Runtime runtime{1, 1};
  Client client = open_client_store(runtime, tmp.path());
  EXPECT_EQ(raw_text(tmp.path() / "data.db", "PRAGMA integrity_check"), "ok");
  for (const auto& [id, content] : acknowledged) {
    EXPECT_EQ(runtime.block_on(select_query_content(client, id)), content);
    EXPECT_EQ(runtime.block_on(query_history_list(client, id, 1, 10)).size(), 1u) << id;
  }
  // The store stays writable after the crash.
  std::string qid_after = runtime.block_on(insert_query(client, "crash", "after", "select 'after'"));
  EXPECT_EQ(runtime.block_on(select_query_content(client, qid_after)), "select 'after'");
}

// Many processes sharing one folder, all starting and writing at once: each waits its turn for the database
// lock, so no write is refused while another process holds it for a moment.
TEST(Concurrency, ProcessesWritingAtOnceLoseNoWrite) {
  TempFolder tmp;
  constexpr int kProcesses = 50, kRounds = 5;  // 1,000 writes
  std::vector<std::pair<pid_t, FILE*>> writers;
  for (int i = 0; i < kProcesses; ++i) writers.push_back(start_writer(tmp.path(), std::to_string(kRounds)));
  int lines = 0, failed = 0;
  char qid[64];
  int n = 0;
  for (auto& [pid, out] : writers) {
    while (std::fscanf(out, "%63s %d", qid, &n) == 2) ++lines;
    std::fclose(out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(lines, kProcesses * kRounds);
  EXPECT_EQ(raw_count(tmp.path() / "data.db", "query"), kProcesses * kRounds);
  EXPECT_EQ(raw_count(tmp.path() / "data.db", "history"), kProcesses * kRounds);
  EXPECT_EQ(raw_count(tmp.path() / "data.db", "chat"), kProcesses * kRounds);
}

}  // namespace
}  // namespace qx::store::testing
