// close through the router on the test run's MariaDB: answered at once on the calling thread while the
// connection store is free, with the connection out of the store by then and the server's session ended
// behind the reply; a plain session with nothing left to read ends it from the calling thread itself.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "commands/testing/harness.h"
#include "testing/server_env.h"

namespace qx::commands {
namespace {

using test_support::server_env;
using testing::Harness;
using testing::json_string;

// What the mariadb client prints for one statement, its last line break dropped.
std::string mariadb(const std::string& sql) {
  const std::string command = "mariadb --no-defaults --protocol=tcp -N -B -h " +
                              server_env("QX_MARIADB_HOST") + " -P " + server_env("QX_MARIADB_PORT") +
                              " -u " + server_env("QX_MARIADB_USER") + " -p" +
                              server_env("QX_MARIADB_PASSWORD") + " -e \"" + sql + "\" 2>&1";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command << "\n" << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The connect arguments of a MariaDB session on the test server, in `database`.
std::string connect_args(const std::string& database) {
  return R"({"config":{"type":"MariaDB","options":{"host":)" + json_string(server_env("QX_MARIADB_HOST")) +
         R"(,"port":)" + server_env("QX_MARIADB_PORT") + R"(,"user":)" +
         json_string(server_env("QX_MARIADB_USER")) + R"(,"password":)" +
         json_string(server_env("QX_MARIADB_PASSWORD")) + R"(,"database":)" + json_string(database) + "}}}";
}

// How many sessions the server holds in `database`, once it holds `want` or 20 s have passed.
std::string sessions_once(const std::string& database, const std::string& want) {
  const auto count = [&] {
    return mariadb("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" + database + "'");
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string now = count();
  while (now != want && std::chrono::steady_clock::now() < until) now = count();
  return now;
}

TEST(CloseServers, AnswersAtOnceAndTheServersSessionEnds) {
  const std::string scratch = "qx_close_" + std::to_string(::getpid());
  mariadb("CREATE DATABASE " + scratch);
  const auto sessions = [&] {
    return mariadb("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" + scratch + "'");
  };
  {
    Harness h;
    const std::string config = connect_args(scratch);
    ASSERT_EQ(h.ok("connect", config, "w"), "null");
    ASSERT_EQ(sessions(), "1");

    std::optional<std::thread::id> thread;
    std::string reply;
    ASSERT_TRUE(h.router->invoke(Call{"close", nlohmann::json::object(), "w"}, [&](Reply r) {
      thread = std::this_thread::get_id();
      reply = std::get<JsonReply>(r).text;
    }));
    EXPECT_EQ(thread, std::this_thread::get_id());
    EXPECT_EQ(reply, "null");
    EXPECT_EQ(h.error("sql_query", R"({"sql":"SELECT 1"})", "w"), "Database not connected");
    // A label never connected, and one closed already, answer the same way.
    EXPECT_EQ(h.ok("close", "{}", "w"), "null");
    EXPECT_EQ(h.ok("close", "{}", "never"), "null");

    // Closed unused, the session reads the open's set-up reply first: its goodbye goes out from the io
    // thread behind the reply, with the runtime still running.
    EXPECT_EQ(sessions_once(scratch, "0"), "0");
  }
  mariadb("DROP DATABASE " + scratch);
}

// A session without TLS whose replies are all read says its goodbye on the closing thread: it ends while
// every io thread is held busy.
TEST(CloseServers, APlainSessionEndsWithoutAnIoThread) {
  const std::string scratch = "qx_close_plain_" + std::to_string(::getpid());
  mariadb("CREATE DATABASE " + scratch);
  {
    Harness h;
    ASSERT_EQ(h.ok("connect", connect_args(scratch), "w"), "null");
    h.call("sql_query", R"({"sql":"SELECT 1"})", "w").bytes();  // the open's set-up reply read too
    ASSERT_EQ(sessions_once(scratch, "1"), "1");

    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> busy{0};
    for (int i = 0; i < 2; ++i)  // the harness's two io threads
      asio::post(h.runtime.executor(), [&busy, released] {
        ++busy;
        released.wait();
      });
    while (busy.load() < 2) std::this_thread::yield();

    EXPECT_EQ(h.ok("close", "{}", "w"), "null");
    EXPECT_EQ(sessions_once(scratch, "0"), "0");
    release.set_value();
  }
  mariadb("DROP DATABASE " + scratch);
}

}  // namespace
}  // namespace qx::commands
