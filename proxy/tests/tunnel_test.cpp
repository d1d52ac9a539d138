// The forwarding listener against the real sshd of the test run.
#include "proxy/tunnel.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "proxy/error.h"
#include "proxy/testing/ssh_fixture.h"

namespace qx::proxy::testing {
namespace {

// A blocking client of the tunnel's port; -1 when the connection is refused.
int dial(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Sends `text` and reads as many bytes back; what came back.
std::string echo_through(int fd, const std::string& text) {
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  std::string back;
  char buf[4096];
  while (back.size() < text.size()) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    back.append(buf, n);
  }
  return back;
}

class Tunnel : public SshTest {
 protected:
  SshTunnel start(settings::SshProxyConfig config, std::uint16_t target,
                  std::string target_host = "127.0.0.1") {
    return asio::co_spawn(io, start_ssh_tunnel(std::move(target_host), std::move(config), target),
                          asio::use_future)
        .get();
  }
  std::string start_error(settings::SshProxyConfig config, std::uint16_t target) {
    try {
      start(std::move(config), target);
    } catch (const ProxyError& e) {
      return e.what();
    }
    return "";
  }
  // The listeners run on io, in a thread of their own, while the test talks to them with blocking sockets.
  void SetUp() override {
    SshTest::SetUp();
    runner = std::thread([this] { io.run(); });
  }
  void TearDown() override {
    guard.reset();
    io.stop();
    runner.join();
  }

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::thread runner;
};

TEST_F(Tunnel, ForwardsEachConnectionAndStopsListening) {
  EchoServer echo;
  auto config = with_key(read_file(env("QX_SSH_KEY")));
  auto first = start(config, echo.port());
  auto second = start(config, echo.port());
  EXPECT_EQ(first.local.address().to_string(), "127.0.0.1");
  EXPECT_NE(first.local.port(), 0);
  EXPECT_NE(first.local.port(), second.local.port());

  int a = dial(first.local.port()), b = dial(first.local.port());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(echo_through(a, "one"), "one");
  EXPECT_EQ(echo_through(b, std::string(200000, 'x')), std::string(200000, 'x'));

  // Stopping closes the port; a connection forwarded earlier keeps going until it ends itself.
  first.stop.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(dial(first.local.port()), -1);
  EXPECT_EQ(echo_through(a, "still"), "still");
  // Half-close: the target sees end of file, ends its side, and the client reads end of stream.
  ::shutdown(a, SHUT_WR);
  char c;
  EXPECT_EQ(::recv(a, &c, 1, 0), 0);
  ::close(a);
  ::close(b);
  int other = dial(second.local.port());
  EXPECT_EQ(echo_through(other, "two"), "two");
  ::close(other);
  // A client that connects and leaves without a byte still costs one channel, which then ends.
  ::close(dial(second.local.port()));
}

TEST_F(Tunnel, RefusedSettingsOpenNoPort) {
  EchoServer echo;
  EXPECT_EQ(start_error(with_password(env("QX_SSH_PASSWORD_USER"), "wrong"), echo.port()),
            "SSH proxy error: Authenticate failed");
  EXPECT_EQ(start_error(with_key(read_file(env("QX_SSH_KEY"))), 1),
            "SSH proxy error: Failed to open channel (ConnectFailed)");
  EXPECT_EQ(echo.accepted(), 0);
}

// An IPv6 literal, bracketed or not, both as the SSH server (known to the user's known_hosts by OpenSSH's
// name for it) and as the target the server connects to.
TEST_F(Tunnel, ReachesAnIpv6TargetThroughAnIpv6Server) {
  EchoServer echo(true);
  auto config = with_key(read_file(env("QX_SSH_KEY")));
  std::ofstream(dir.path() / "home" / ".ssh" / "known_hosts", std::ios::app)
      << "[::1]:" << env("QX_SSH_PORT") << " " << read_file(env("QX_SSH_HOST_KEY"));
  for (const char* host : {"[::1]", "::1"}) {
    SCOPED_TRACE(host);
    config.host = host;
    auto tunnel = start(config, echo.port(), host);
    int fd = dial(tunnel.local.port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(echo_through(fd, "over six"), "over six");
    ::close(fd);
  }
}

// An sshd of this test's own, which it stops while the tunnel lives: new clients are closed without data.
TEST_F(Tunnel, ClientsAreClosedWhenTheSshServerHasGone) {
  EchoServer echo;
  std::string servers = env("QX_SERVERS_DIR");
  std::string config_file = dir.file("sshd_config"), pid_file = dir.file("sshd.pid");
  std::uint16_t port = unused_port();
  sh("sed -e 's/^Port .*/Port " + std::to_string(port) + "/' -e 's|^PidFile .*|PidFile " + pid_file + "|' " +
     servers + "/sshd/sshd_config > " + config_file + " && /usr/sbin/sshd -f " + config_file + " -E " +
     dir.file("sshd.log"));
  for (int i = 0; i < 100 && !std::filesystem::exists(pid_file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto config = with_key(read_file(env("QX_SSH_KEY")));
  config.port = port;
  std::ofstream(dir.path() / "home" / ".ssh" / "known_hosts", std::ios::app)
      << "[127.0.0.1]:" << port << " " << read_file(env("QX_SSH_HOST_KEY"));
  auto tunnel = start(config, echo.port());
  ::kill(std::stoi(read_file(pid_file)), SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  int fd = dial(tunnel.local.port());
  ASSERT_GE(fd, 0);  // the listener stays open
  char c;
  EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
  ::close(fd);
}

}  // namespace
}  // namespace qx::proxy::testing
