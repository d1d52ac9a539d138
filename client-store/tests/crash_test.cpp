/*
 * Checks that what the store acknowledged survives a sudden kill of the writing process. The test
 * starts the writer, collects 60 reported saves from its output, kills it with SIGKILL, then opens
 * the same folder and looks up each one.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "client-store/history.h"
#include "client-store/queries.h"
#include "store_fixture.h"

extern char** environ;

namespace qx::store::testing {
namespace {

// Starts the writer on `folder` with its output on a pipe.
std::pair<pid_t, FILE*> start_writer(const std::filesystem::path& folder) {
  // The child's output goes to the write end and the parent closes its own copy, so a writer that
  // ends early gives end of file instead of a read that hangs.
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string program = QX_CRASH_WRITER;
  std::string dir = folder.string();
  char* argv[] = {program.data(), dir.data(), nullptr};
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
  // The width 63 leaves room for the terminator, and the number is enough to rebuild the saved
  // text.
  while (acknowledged.size() < 60 && std::fscanf(out, "%63s %d", qid, &n) == 2) {
    acknowledged.emplace_back(qid, "select " + std::to_string(n));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::fclose(out);
  // A writer that ended by itself would prove nothing about a crash.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended before it was killed";
  ASSERT_EQ(acknowledged.size(), 60u);

  Runtime runtime{1, 1};
  Client client = open_client_store(runtime, tmp.path());
  EXPECT_EQ(raw_text(tmp.path() / "data.db", "PRAGMA integrity_check"), "ok");
  for (const auto& [id, content] : acknowledged) {
    EXPECT_EQ(runtime.block_on(select_query_content(client, id)), content);
    // The writer adds the history entry before it prints, so exactly one must exist.
    EXPECT_EQ(runtime.block_on(query_history_list(client, id, 1, 10)).size(), 1u) << id;
  }
  // The store stays writable after the crash.
  std::string qid_after = runtime.block_on(insert_query(client, "crash", "after", "select 'after'"));
  EXPECT_EQ(runtime.block_on(select_query_content(client, qid_after)), "select 'after'");
}

}  // namespace
}  // namespace qx::store::testing
