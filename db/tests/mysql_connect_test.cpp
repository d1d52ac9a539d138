// The connect time-out at its real length, as `test` and `connect` run it for each kind that speaks the
// MySQL protocol, against a server that drips its greeting one byte every 2 s.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/connect.h"
#include "db/testing/error_text.h"
#include "mysql/testing/greeting_server.h"

namespace qx::db {
namespace {

using mysql::testing::Greeting;
using mysql::testing::GreetingServer;
using settings::ConnectionConfig;
using settings::ConnectionKind;

// One bound over the whole way in: every byte comes well within the 30 s, yet each attempt ends at 30 s. The
// four run side by side, so the test takes one time-out.
TEST(MySqlConnectBound, TestAndConnectEndAtTheTimeOutOnADrippingGreeting) {
  struct Attempt {
    std::string name;
    std::function<ConnectionConfig(std::uint16_t port)> config;
    bool connect;  // else test
  };
  const auto mysql_config = [](ConnectionKind kind, settings::MySqlTlsMode mode) {
    return [kind, mode](std::uint16_t port) {
      settings::MySqlConfig c;
      c.host = "127.0.0.1";
      c.port = port;
      c.user = "qx";
      c.password = "secret";
      c.tls.mode = mode;
      return kind == ConnectionKind::MySQL ? ConnectionConfig::make<ConnectionKind::MySQL>(c)
                                           : ConnectionConfig::make<ConnectionKind::MariaDB>(c);
    };
  };
  const auto manticore = [](std::uint16_t port) {
    settings::ManticoreSearchConfig c;
    c.host = "127.0.0.1";
    c.port = port;
    return ConnectionConfig::make<ConnectionKind::ManticoreSearch>(c);
  };
  const std::vector<Attempt> attempts = {
      {"test MySQL", mysql_config(ConnectionKind::MySQL, settings::MySqlTlsMode::Disabled), false},
      {"test MariaDB, TLS Required", mysql_config(ConnectionKind::MariaDB, settings::MySqlTlsMode::Required),
       false},
      {"test Manticore Search", manticore, false},
      {"connect MySQL", mysql_config(ConnectionKind::MySQL, settings::MySqlTlsMode::Disabled), true},
  };
  std::vector<std::unique_ptr<GreetingServer>> servers;
  std::vector<std::future<std::string>> outcomes;
  std::vector<std::thread> threads;
  for (const auto& a : attempts) {
    servers.push_back(std::make_unique<GreetingServer>(Greeting::None, std::chrono::seconds(2)));
    auto outcome = std::make_shared<std::promise<std::string>>();
    outcomes.push_back(outcome->get_future());
    threads.emplace_back([outcome, config = a.config(servers.back()->port), connect = a.connect] {
      Runtime rt{1, 1};
      const auto started = std::chrono::steady_clock::now();
      std::string error = connect ? testing::error_text(rt, database_connect(rt, config))
                                  : testing::error_text(rt, database_test(rt, config));
      const auto took =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
      outcome->set_value(error + " (" + (took < std::chrono::seconds(45) ? "in time" : "late") + ")");
    });
  }
  // Far past the bound, the servers hang up, so that a wait without end fails the test instead of holding it.
  const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<std::string> errors;
  for (auto& o : outcomes)
    errors.push_back(o.wait_until(patience) == std::future_status::ready ? o.get() : "no answer after 60 s");
  for (auto& s : servers) s->hang_up();
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    EXPECT_EQ(errors[i],
              "Input/output error: timed out after 30 s waiting for the server's greeting (in time)")
        << attempts[i].name;
  }
}

}  // namespace
}  // namespace qx::db
