// close through the router on the test run's MariaDB: answered at once on the calling thread while the
// connection store is free, with the connection out of the store by then and the server's session ended
// behind the reply.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

TEST(CloseServers, AnswersAtOnceAndTheServersSessionEnds) {
  const std::string scratch = "qx_close_" + std::to_string(::getpid());
  mariadb("CREATE DATABASE " + scratch);
  const auto sessions = [&] {
    return mariadb("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" + scratch + "'");
  };
  {
    Harness h;
    const std::string config =
        R"({"config":{"type":"MariaDB","options":{"host":)" + json_string(server_env("QX_MARIADB_HOST")) +
        R"(,"port":)" + server_env("QX_MARIADB_PORT") + R"(,"user":)" +
        json_string(server_env("QX_MARIADB_USER")) + R"(,"password":)" +
        json_string(server_env("QX_MARIADB_PASSWORD")) + R"(,"database":)" + json_string(scratch) + "}}}";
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

    // The goodbye goes out from the io thread behind the reply, with the runtime still running.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string left = sessions();
    while (left != "0" && std::chrono::steady_clock::now() < until) left = sessions();
    EXPECT_EQ(left, "0");
  }
  mariadb("DROP DATABASE " + scratch);
}

}  // namespace
}  // namespace qx::commands
