// Servers that accept and then stop answering, or drip their answer a byte at a time, at each step of the
// way in: the connect time-out bounds the whole way in, ends the wait and names the answer that never came.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <vector>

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

ClientOptions client_options(std::uint16_t port, bool tls) {
  ClientOptions options;
  options.host = "127.0.0.1";
  options.port = port;
  options.user = "qx";
  options.password = "secret";
  if (tls) options.tls = TlsOptions{.verify = false};
  options.connect_timeout = std::chrono::seconds(1);
  return options;
}

struct Case {
  Greeting greeting;
  bool tls;
  std::string step;
};

TEST(MySqlConnectTimeOut, ASilentServerFailsAtTheTimeOutNamingTheStep) {
  const Case cases[] = {
      {Greeting::None, false, "waiting for the server's greeting"},
      {Greeting::Plain, false, "in the login"},
      {Greeting::OffersTls, true, "in the TLS handshake"},
      {Greeting::TlsUp, true, "in the login"},
  };
  for (const auto& c : cases) {
    GreetingServer server(c.greeting);
    EXPECT_EQ(open_error_within(server, client_options(server.port, c.tls), std::chrono::seconds(10)),
              "Input/output error: timed out after 1 s " + c.step)
        << "greeting " << static_cast<int>(c.greeting);
  }
}

// A socket listening on 127.0.0.1 with a queue of `backlog`, never accepted from; its address in `a`. -1 on
// failure.
int listen_on_loopback(int backlog, sockaddr_in& a) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, backlog) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(listener);
    return -1;
  }
  return listener;
}

// A listener whose queue is full drops the connect's SYN, so the TCP connect itself never completes.
TEST(MySqlConnectTimeOut, AConnectThatNeverCompletesFailsAtTheTimeOut) {
  sockaddr_in a{};
  const int listener = listen_on_loopback(0, a);
  ASSERT_GE(listener, 0);
  std::vector<int> queued;  // fill the queue, which is never accepted from
  for (int i = 0; i < 2; ++i) {
    queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ::connect(queued.back(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  auto outcome = std::async(std::launch::async, [port = ntohs(a.sin_port)] {
    try {
      open_connection(client_options(port, false));
      return std::string("connected");
    } catch (const ClientError& e) {
      return std::string(e.what());
    }
  });
  const std::string error = outcome.wait_for(std::chrono::seconds(10)) == std::future_status::ready
                                ? outcome.get()
                                : "no answer after 10 s";
  ::close(listener);
  for (int fd : queued) ::close(fd);
  EXPECT_EQ(error, "Input/output error: timed out after 1 s connecting to the server");
}

// Each byte arrives well within the time-out, so only one bound over the whole way in ends the wait.
TEST(MySqlConnectTimeOut, AServerThatDripsItsAnswerFailsAtTheTimeOutNamingTheStep) {
  const Case cases[] = {
      {Greeting::None, false, "waiting for the server's greeting"},
      {Greeting::None, true, "waiting for the server's greeting"},
      {Greeting::Plain, false, "in the login"},
      {Greeting::OffersTls, true, "in the TLS handshake"},
      {Greeting::TlsUp, true, "in the login"},
  };
  for (const auto& c : cases) {
    GreetingServer server(c.greeting, std::chrono::milliseconds(200));
    EXPECT_EQ(open_error_within(server, client_options(server.port, c.tls), std::chrono::seconds(10)),
              "Input/output error: timed out after 1 s " + c.step)
        << "greeting " << static_cast<int>(c.greeting) << ", TLS " << c.tls;
  }
}

// The threads of this process now.
std::size_t threads_now() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// 20 connects at once to a server that never greets: one thread keeps all their deadlines, so the process
// holds at most one thread more than the 20 connecting ones while they wait.
TEST(MySqlConnectTimeOut, ConnectsAtOnceShareOneDeadlineThread) {
  sockaddr_in a{};
  const int listener =
      listen_on_loopback(64, a);  // the TCP connects complete; nothing is ever accepted or sent
  ASSERT_GE(listener, 0);
  constexpr std::size_t kConnects = 20;
  const std::size_t before = threads_now();
  std::vector<std::future<std::string>> outcomes;
  for (std::size_t i = 0; i < kConnects; ++i) {
    outcomes.push_back(std::async(std::launch::async, [port = ntohs(a.sin_port)] {
      auto options = client_options(port, false);
      options.connect_timeout = std::chrono::seconds(2);
      try {
        open_connection(options);
        return std::string("connected");
      } catch (const ClientError& e) {
        return std::string(e.what());
      }
    }));
  }
  std::size_t peak = 0;
  while (outcomes.back().wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
    peak = std::max(peak, threads_now());
  for (auto& outcome : outcomes)
    EXPECT_EQ(outcome.get(), "Input/output error: timed out after 2 s waiting for the server's greeting");
  ::close(listener);
  EXPECT_LE(peak, before + kConnects + 1);
}

// A deadline nearer than every one already kept is kept too: a TLS handshake dripped a byte at a time (which
// only the deadline thread's shutdown ends) fails at its 1 s while a connect with 30 s started before it
// still waits, and that one then ends by its server's hang-up, not at its own deadline (a near deadline held
// behind it would end only there, with it).
TEST(MySqlConnectTimeOut, ANearerDeadlineIsNotHeldBehindAFartherOne) {
  GreetingServer far_server(Greeting::OffersTls);
  GreetingServer near_server(Greeting::OffersTls, std::chrono::milliseconds(200));
  auto open = [](std::uint16_t port, std::chrono::seconds limit) {
    return std::async(std::launch::async, [port, limit] {
      auto options = client_options(port, true);
      options.connect_timeout = limit;
      try {
        open_connection(options);
        return std::string("connected");
      } catch (const ClientError& e) {
        return std::string(e.what());
      }
    });
  };
  auto far = open(far_server.port, std::chrono::seconds(30));
  ASSERT_TRUE(far_server.accepted(std::chrono::seconds(20)));  // the far deadline is kept first
  auto near = open(near_server.port, std::chrono::seconds(1));
  while (near.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
    ASSERT_NE(far.wait_for(std::chrono::seconds(0)), std::future_status::ready) << far.get();
  EXPECT_EQ(near.get(), "Input/output error: timed out after 1 s in the TLS handshake");
  EXPECT_NE(far.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  far_server.hang_up();
  const std::string far_error = far.get();
  EXPECT_NE(far_error, "connected");
  EXPECT_EQ(far_error.find("timed out"), std::string::npos) << far_error;
}

}  // namespace
}  // namespace qx::mysql
