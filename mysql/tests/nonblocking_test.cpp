// The connect on an io thread against peers that fail it at each step: every one ends with the error the
// blocking open gives for the same peer, all of them side by side on one thread, which none of them blocks.
// TLS sessions are opened by the blocking layer (the library reads the handshake from the socket itself).

#include "mysql/nonblocking.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mysql/client.h"
#include "mysql/testing/greeting_server.h"

namespace qx::mysql {
namespace {

using testing::Greeting;
using testing::GreetingServer;

ClientOptions client_options(std::uint16_t port) {
  ClientOptions options;
  options.host = "127.0.0.1";
  options.port = port;
  options.user = "qx";
  options.password = "secret";
  options.connect_timeout = std::chrono::seconds(1);
  return options;
}

// The library words a peer's hang-up with the errno it last saw, which the two ways in leave differently.
std::string without_errno(const std::string& error) {
  return error.substr(0, error.find(", system error: "));
}

std::string blocking_error(const ClientOptions& options) {
  try {
    open_connection(options);
    return "connected";
  } catch (const ClientError& e) {
    return e.what();
  }
}

// Runs every open at once on one io_context run by this thread; their errors in order. `give_up` (the peers'
// hang-up) runs if they have not all ended after 20 s, so that a wait without end fails the test instead of
// holding it.
std::vector<std::string> async_errors(const std::vector<ClientOptions>& options,
                                      const std::function<void()>& give_up) {
  asio::io_context io;
  std::vector<std::optional<std::string>> errors(options.size());
  std::size_t ended = 0;
  asio::steady_timer patience(io, std::chrono::seconds(20));
  patience.async_wait([&](std::error_code ec) {
    if (!ec) give_up();
  });
  for (std::size_t i = 0; i < options.size(); ++i) {
    asio::co_spawn(io, open_connection_async(options[i]), [&, i](std::exception_ptr e, Handle) {
      try {
        if (e) std::rethrow_exception(e);
        errors[i] = "connected";
      } catch (const ClientError& error) {
        errors[i] = error.what();
      } catch (const std::exception& other) {
        errors[i] = std::string("not a client error: ") + other.what();
      }
      if (++ended == options.size()) patience.cancel();
    });
  }
  io.run();
  std::vector<std::string> out;
  for (auto& e : errors) out.push_back(e.value_or("no answer"));
  return out;
}

// A listener that accepts each connect and hangs up on it, after a plain greeting and the client's first
// packet when `greets`.
class HangingUpPeer {
 public:
  explicit HangingUpPeer(bool greets) : greets_(greets) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0)
      throw std::runtime_error("listen");
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        if (greets_) {
          const std::string hello = testing::greeting_packet(false);
          char login[4096];
          if (::send(c, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size()))
            (void)::recv(c, login, sizeof login, 0);
        }
        ::close(c);
      }
    });
  }
  ~HangingUpPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  HangingUpPeer(const HangingUpPeer&) = delete;
  HangingUpPeer& operator=(const HangingUpPeer&) = delete;

  std::uint16_t port = 0;

 private:
  bool greets_;
  int listener_ = -1;
  std::thread thread_;
};

TEST(MySqlNonBlockingOpen, ASilentOrDrippingServerEndsAtTheDeadlineNamingTheStep) {
  struct Case {
    std::string name;
    Greeting greeting;
    std::chrono::milliseconds drip;
    std::string step;
  };
  const std::vector<Case> cases = {
      {"silent", Greeting::None, {}, "waiting for the server's greeting"},
      {"greets, then silent", Greeting::Plain, {}, "in the login"},
      {"drips its greeting", Greeting::None, std::chrono::milliseconds(200),
       "waiting for the server's greeting"},
      {"drips its login reply", Greeting::Plain, std::chrono::milliseconds(200), "in the login"},
  };
  std::vector<std::unique_ptr<GreetingServer>> servers;
  std::vector<ClientOptions> options;
  for (const auto& c : cases) {
    servers.push_back(std::make_unique<GreetingServer>(c.greeting, c.drip));
    options.push_back(client_options(servers.back()->port));
  }
  const auto errors = async_errors(options, [&] {
    for (auto& s : servers) s->hang_up();
  });
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(errors[i], "Input/output error: timed out after 1 s " + cases[i].step) << cases[i].name;
}

// A listener whose queue is full drops the SYN: the TCP connect never completes. A peer that hangs up fails
// the connect at once, with the library's own error, as the blocking open reports it.
TEST(MySqlNonBlockingOpen, AConnectNeverCompletedOrCutByThePeerEndsAsTheBlockingOpenEnds) {
  const int full = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(full, 0), 0);
  ::getsockname(full, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> queued;
  for (int i = 0; i < 2; ++i) {
    queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ::connect(queued.back(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  HangingUpPeer at_once(false);
  HangingUpPeer after_the_login(true);
  std::vector<ClientOptions> options = {client_options(ntohs(a.sin_port)), client_options(at_once.port),
                                        client_options(after_the_login.port)};
  for (std::size_t i = 1; i < options.size(); ++i) options[i].connect_timeout = std::chrono::seconds(30);
  const auto errors = async_errors(options, [&] { ::shutdown(full, SHUT_RDWR); });
  EXPECT_EQ(errors[0], "Input/output error: timed out after 1 s connecting to the server");
  for (std::size_t i = 1; i < options.size(); ++i) {
    EXPECT_EQ(errors[i].find("timed out"), std::string::npos) << errors[i];
    EXPECT_EQ(without_errno(errors[i]), without_errno(blocking_error(options[i])));
  }
  ::close(full);
  for (int fd : queued) ::close(fd);
}

// The connect keeps the thread free: a timer on the same io_context fires while a silent server holds the
// connect, which then ends at the server's hang-up, not at its 30 s.
TEST(MySqlNonBlockingOpen, AWaitingConnectLeavesItsThreadFree) {
  GreetingServer silent(Greeting::None);
  asio::io_context io;
  std::optional<std::string> error;
  bool ticked_while_waiting = false;
  auto options = client_options(silent.port);
  options.connect_timeout = std::chrono::seconds(30);
  asio::co_spawn(io, open_connection_async(options), [&](std::exception_ptr e, Handle) {
    try {
      if (e) std::rethrow_exception(e);
      error = "connected";
    } catch (const ClientError& failure) {
      error = failure.what();
    }
  });
  asio::steady_timer tick(io);
  std::function<void(std::error_code)> on_tick = [&](std::error_code) {
    if (!silent.accepted(std::chrono::milliseconds(0))) {
      tick.expires_after(std::chrono::milliseconds(1));
      tick.async_wait(on_tick);
      return;
    }
    ticked_while_waiting = !error;
    silent.hang_up();
  };
  tick.expires_after(std::chrono::milliseconds(1));
  tick.async_wait(on_tick);
  io.run();
  EXPECT_TRUE(ticked_while_waiting);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->find("timed out"), std::string::npos) << *error;
  EXPECT_NE(*error, "connected");
}

}  // namespace
}  // namespace qx::mysql
