// Routing by exact name, the immediate/task split, and one reply per call.

#include <gtest/gtest.h>

#include <set>

#include "commands/table.h"
#include "commands/testing/harness.h"

namespace qx::commands {
namespace {

using testing::Harness;

// Adding or removing a command means changing both totals below, and the name check catches a row
// entered twice. The set stores views of the names rather than copies, so the table has to outlive
// it.
TEST(Router, TableHoldsEachNameOnceWithTheImmediateSplit) {
  std::set<std::string_view> names;
  int immediate = 0;
  for (const auto& entry : command_table()) {
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    // Comparing the two null checks with "not equal" acts as an exclusive or: an entry passes with
    // exactly one handler set, and fails with both or neither.
    EXPECT_NE(entry.immediate == nullptr, entry.task == nullptr) << entry.name;
    if (entry.immediate) ++immediate;
    // Addresses are compared, so the lookup must return the table's own row; an equal copy would
    // fail.
    EXPECT_EQ(find_command(entry.name), &entry);
  }
  EXPECT_EQ(names.size(), 93u);
  EXPECT_EQ(immediate, 18);  // the SQL text commands run on the runtime: their texts may be whole dumps
}

TEST(Router, NamesMatchExactly) {
  Harness h;
  // The near misses cover letter case, stray whitespace at either end, a prefix of a real name,
  // and the empty name.
  for (const char* name : {"Test", "test ", " test", "tes", "plugin:window|close", "", "sql_query\n"}) {
    bool answered = false;
    // A false return means no such command, and then the callback must not run either, so the one
    // who called invoke still owes the reply.
    EXPECT_FALSE(h.router->invoke(Call{name, nlohmann::json::object(), "main"}, [&](Reply) {
      answered = true;
    })) << name;
    EXPECT_FALSE(answered) << name;
  }
  EXPECT_EQ(not_found_text("Test"), "Command Test not found");
  EXPECT_NE(find_command("test"), nullptr);
}

TEST(Router, ImmediateCommandsAnswerInsideInvokeOnTheCallingThread) {
  Harness h;
  // The optional starts empty, so the final comparison also fails when no reply came before invoke
  // returned.
  std::optional<std::thread::id> thread;
  EXPECT_TRUE(
      h.router->invoke(Call{"get_connections_search", nlohmann::json::object(), "main"}, [&](Reply reply) {
        thread = std::this_thread::get_id();
        EXPECT_EQ(std::get<JsonReply>(reply).text, R"("")");
      }));
  EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST(Router, TasksAnswerFromTheRuntime) {
  Harness h;
  const auto answer = h.call("connection_list", "{}");
  EXPECT_EQ(answer.ok(), "[]");
  EXPECT_NE(answer.thread, std::this_thread::get_id());
}

TEST(Router, KeyValueCommandsReadTheirArgumentsBeforeLookingForTheConnection) {
  Harness h;
  // With no required arguments, empty input gets as far as the connection lookup. The next two
  // calls lack a connection as well, yet they report the missing key, which shows that arguments
  // are read first.
  EXPECT_EQ(h.error("kv_namespaces", "{}"), "Database not connected");
  EXPECT_EQ(h.error("kv_keys", "{}"),
            "invalid args `namespace` for command `kv_keys`: command kv_keys missing required key namespace");
  EXPECT_EQ(
      h.error("kv_run_command", R"({"namespace":"0","command":"PING"})"),
      "invalid args `readonly` for command `kv_run_command`: command kv_run_command missing required key "
      "readonly");
}

TEST(Router, ManyConcurrentTasksEachAnswerOnce) {
  Harness h;
  std::mutex lock;
  std::map<int, int> replies;
  constexpr int kCalls = 50;
  for (int i = 0; i < kCalls; ++i) {
    // The callback takes i by value because it can run after the loop has moved on, while the map
    // and the mutex are shared by reference and live until the test ends.
    ASSERT_TRUE(
        h.router->invoke(Call{"get_storage", nlohmann::json{{"cid", "c"}, {"key", std::to_string(i)}}, "m"},
                         [&, i](Reply reply) {
                           EXPECT_EQ(std::get<JsonReply>(reply).text, R"("null")");
                           // Replies may arrive on several threads at once, so the map is changed
                           // and its size read under one lock.
                           std::lock_guard guard(lock);
                           // The loop is stopped by the first reply of the last index still
                           // missing. A second reply to an index raises its count to 2 without
                           // posting another stop, and the final loop reports it.
                           if (++replies[i] == 1 && replies.size() == kCalls)
                             h.main.post([&] { h.main.stop(); });
                         }));
  }
  h.main.run();
  for (const auto& [i, n] : replies) EXPECT_EQ(n, 1) << i;
}

}  // namespace
}  // namespace qx::commands
