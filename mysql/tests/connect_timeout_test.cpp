// Servers that accept and then stop answering, at each step of the way in: the connect time-out ends the
// wait and names the answer that never came.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "mysql/client.h"
#include "mysql/testing/greeting_server.h"

namespace qx::mysql {
namespace {

using testing::Greeting;
using testing::GreetingServer;

// The open's error, or "no answer" when it has none after `patience`; the server then hangs up, so that a
// wait without end fails the test instead of holding it.
std::string open_error_within(GreetingServer& server, ClientOptions options, std::chrono::seconds patience) {
  auto outcome = std::make_shared<std::promise<std::string>>();
  auto done = outcome->get_future();
  std::thread opening([outcome, options] {
    try {
      open_connection(options);
      outcome->set_value("connected");
    } catch (const ClientError& e) {
      outcome->set_value(e.what());
    }
  });
  std::string error = "no answer after " + std::to_string(patience.count()) + " s";
  if (done.wait_for(patience) == std::future_status::ready) error = done.get();
  server.hang_up();
  opening.join();
  return error;
}

TEST(MySqlConnectTimeOut, ASilentServerFailsAtTheTimeOutNamingTheStep) {
  struct Case {
    Greeting greeting;
    bool tls;
    std::string step;
  } cases[] = {
      {Greeting::None, false, "waiting for the server's greeting"},
      {Greeting::Plain, false, "in the login"},
      {Greeting::OffersTls, true, "in the TLS handshake"},
  };
  for (const auto& c : cases) {
    GreetingServer server(c.greeting);
    ClientOptions options;
    options.host = "127.0.0.1";
    options.port = server.port;
    options.user = "qx";
    options.password = "secret";
    if (c.tls) options.tls = TlsOptions{.verify = false};
    options.connect_timeout = std::chrono::seconds(1);
    EXPECT_EQ(open_error_within(server, options, std::chrono::seconds(10)),
              "Input/output error: timed out after 1 s " + c.step);
  }
}

}  // namespace
}  // namespace qx::mysql
