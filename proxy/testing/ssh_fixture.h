/*
 * Gives SSH tests an environment of their own and a peer to talk to. Server addresses, accounts
 * and key paths come from environment variables through env(), which throws when one is missing,
 * so a run without the servers fails. SshTest::SetUp redirects HOME and XDG_DATA_HOME and writes
 * known_hosts before the test body connects; the static builders then make configs that differ in
 * user and auth value. EchoServer accepts on its own thread and serves each connection on a
 * detached one, which leaves the test's thread free to block on a transfer.
 */
#pragma once
// The real sshd of the test run (QX_SSH_*), a scratch HOME and XDG_DATA_HOME for each test, a TCP echo
// server as the channels' target, and helpers to make keys in every format.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "settings/config.h"
#include "testing/temp_folder.h"

namespace qx::proxy::testing {

// An empty value counts as unset, so an empty QX_SSH_PORT fails here under its own name and not
// later inside std::stoi.
inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set: start the test servers first");
  return v;
}

// A path that cannot be opened gives "", not an error.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The command goes through the shell, so callers can use quotes, redirections and &&. A non-zero
// status throws with the whole command in the text.
inline void sh(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Collects standard output alone; what the command writes to standard error is not in the result.
inline std::string output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("failed: " + command);
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// A port on 127.0.0.1 that nobody listens on (just given back by the system).
inline std::uint16_t unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so bind lets the kernel choose a free one and getsockname reads the choice
  // back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Echoes every byte back and, after the peer's end of file, ends its own sending half. Listens on 127.0.0.1,
// or on ::1 alone when `ipv6`.
class EchoServer {
 public:
  // As the socket already listens when the constructor returns, a client may connect before the
  // thread reaches its first accept.
  explicit EchoServer(bool ipv6 = false) {
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    // bind wants the size of the family's own address structure, so len changes together with the
    // family.
    socklen_t len = sizeof(sockaddr_in);
    if (ipv6) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
      a6->sin6_family = AF_INET6;
      a6->sin6_addr = in6addr_loopback;
      len = sizeof(sockaddr_in6);
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
      a4->sin_family = AF_INET;
      a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 64) != 0)
      throw std::runtime_error("echo server");
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    // The thread holds `this`, so the object must outlive it; the destructor sees to that by
    // joining.
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        // Counted on accept, before any data, so a connection that sends nothing counts too.
        ++accepted_;
        // Captures the descriptor by value and nothing of the server, so a detached thread may
        // outlive the EchoServer.
        std::thread([c] {
          char buf[65536];
          for (;;) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            // send may take only part of the buffer. MSG_NOSIGNAL turns a vanished peer into an
            // error return, where SIGPIPE would kill the test process.
            for (ssize_t off = 0; off < n;) {
              ssize_t w = ::send(c, buf + off, n - off, MSG_NOSIGNAL);
              if (w <= 0) break;
              off += w;
            }
          }
          ::shutdown(c, SHUT_WR);
          ::close(c);
        }).detach();
      }
    });
  }
  // The shutdown comes first because it wakes the thread blocked in accept, which then returns an
  // error and ends the loop. Without it the join could wait for ever.
  ~EchoServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  // Atomic because the accept thread increments it while the test reads it.
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

class SshTest : public ::testing::Test {
 protected:
  // Only home/.ssh is created. The data folder is just a name until something is written there, so
  // a test can check that no key was recorded.
  void SetUp() override {
    std::filesystem::create_directories(dir.path() / "home" / ".ssh");
    ::setenv("HOME", (dir.path() / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    ::unsetenv("SSH_AUTH_SOCK");
    // The test sshds are known, as the user's own known_hosts would know them: a first contact asks the user.
    std::ofstream known(dir.path() / "home" / ".ssh" / "known_hosts");
    // No newline is written here: the one that ends each public key file separates the entries.
    // The stream closes when SetUp returns, so the test body finds the lines on disk.
    for (auto [port, key] :
         {std::pair{"QX_SSH_PORT", "QX_SSH_HOST_KEY"}, std::pair{"QX_SSH2_PORT", "QX_SSH2_HOST_KEY"}})
      known << "[" << env("QX_SSH_HOST") << "]:" << env(port) << " " << read_file(env(key));
  }

  static settings::SshProxyConfig base(std::string user = env("QX_SSH_USER")) {
    settings::SshProxyConfig c;
    c.host = env("QX_SSH_HOST");
    c.port = static_cast<std::uint16_t>(std::stoi(env("QX_SSH_PORT")));
    c.user = std::move(user);
    return c;
  }
  static settings::SshProxyConfig with_key(std::string key, std::optional<std::string> pass = std::nullopt) {
    auto c = base();
    c.auth.value = settings::SshAuth::Key{std::move(key), std::move(pass)};
    return c;
  }
  static settings::SshProxyConfig with_password(std::string user, std::string password) {
    auto c = base(std::move(user));
    c.auth.value = settings::SshAuth::Password{std::move(password)};
    return c;
  }
  // With nullopt the socket is taken from SSH_AUTH_SOCK; a value names it directly.
  static settings::SshProxyConfig with_agent(std::optional<std::string> endpoint) {
    auto c = base();
    c.auth.value = settings::SshAuth::Agent{std::move(endpoint)};
    return c;
  }

  // A copy of one of the server's authorized keys, 0600, for ssh-keygen and puttygen to rewrite.
  std::string key_copy(const char* variable, const std::string& name) {
    std::string path = dir.file(name);
    std::filesystem::copy_file(env(variable), path, std::filesystem::copy_options::overwrite_existing);
    // ssh-keygen refuses a private key that others can read.
    std::filesystem::permissions(path,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return path;
  }

  // Lies under XDG_DATA_HOME, apart from the user's ~/.ssh/known_hosts that SetUp fills; keys
  // accepted through a trust question are recorded here.
  std::string data_known_hosts() const {
    return (dir.path() / "data" / "app.quarnetix.desktop" / "known_hosts").string();
  }

  test_support::TempFolder dir{"qx-ssh"};
};

}  // namespace qx::proxy::testing
