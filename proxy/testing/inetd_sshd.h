#pragma once
// An sshd of the test's own: a loopback port where every accepted connection gets the real sshd in inetd
// mode (`sshd -i`), a child process here for exactly as long as its SSH session lives. Tests count live
// sessions exactly and wait for their ends as events (each child's exit), and choose the server's host key
// and algorithms. It takes the test run's ed25519 client key (QX_SSH_KEY) for QX_SSH_USER.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "proxy/testing/ssh_fixture.h"

extern char** environ;

namespace qx::proxy::testing {

class InetdSshd {
 public:
  // `host_key`: the private host key file; `extra`: further sshd_config lines.
  InetdSshd(const std::filesystem::path& folder, const std::string& host_key,
            const std::vector<std::string>& extra = {})
      : config_(folder / "inetd_sshd_config"), log_(folder / "inetd_sshd.log"), host_key_(host_key) {
    std::filesystem::create_directories(folder);
    std::ofstream conf(config_);
    conf << "HostKey " << host_key << "\nPidFile none\nAuthorizedKeysFile " << env("QX_SSH_KEY")
         << ".pub\nPermitRootLogin prohibit-password\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
            "AllowTcpForwarding yes\nLogLevel VERBOSE\n";
    for (const auto& line : extra) conf << line << "\n";
    conf.close();
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("inetd sshd: no listener");
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~InetdSshd() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    {
      std::lock_guard guard(mutex_);
      for (pid_t pid : running_) ::kill(pid, SIGTERM);
    }
    for (auto& waiter : waiters_) waiter.join();
  }

  std::uint16_t port() const { return port_; }
  // "[127.0.0.1]:port <type> <key>", the line a known_hosts file has for this server.
  std::string known_hosts_line() const {
    std::istringstream pub(read_file(host_key_ + ".pub"));
    std::string type, key;
    pub >> type >> key;
    return "[127.0.0.1]:" + std::to_string(port_) + " " + type + " " + key + "\n";
  }
  std::string log() const { return read_file(log_.string()); }

  int sessions() const {
    std::lock_guard guard(mutex_);
    return static_cast<int>(running_.size());
  }
  int sessions_started() const {
    std::lock_guard guard(mutex_);
    return started_;
  }
  // Waits until at most `count` sessions are live; false when that has not happened after a minute.
  bool wait_for_sessions(int count) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, std::chrono::minutes(1),
                             [&] { return static_cast<int>(running_.size()) <= count; });
  }

 private:
  void accept_loop() {
    for (;;) {
      int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, c, 0);
      posix_spawn_file_actions_adddup2(&actions, c, 1);
      std::string config = config_.string(), log = log_.string();
      const char* argv[] = {"/usr/sbin/sshd", "-i", "-f", config.c_str(), "-E", log.c_str(), nullptr};
      pid_t pid = -1;
      int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
      posix_spawn_file_actions_destroy(&actions);
      ::close(c);
      if (rc != 0) continue;
      std::lock_guard guard(mutex_);
      running_.push_back(pid);
      ++started_;
      waiters_.emplace_back([this, pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard guard(mutex_);
        std::erase(running_, pid);
        changed_.notify_all();
      });
    }
  }

  std::filesystem::path config_, log_;
  std::string host_key_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<pid_t> running_;
  int started_ = 0;
  std::vector<std::thread> waiters_;  // one per session, joined at the end
};

// An sshd of the test's own under `folder`, with a fresh ed25519 host key that `known_hosts` is told.
inline std::unique_ptr<InetdSshd> known_inetd_sshd(const std::filesystem::path& folder,
                                                   const std::filesystem::path& known_hosts) {
  std::filesystem::create_directories(folder);
  std::string host_key = (folder / "host_ed25519").string();
  sh("ssh-keygen -q -t ed25519 -N '' -f " + host_key);
  auto sshd = std::make_unique<InetdSshd>(folder, host_key);
  std::ofstream(known_hosts, std::ios::app) << sshd->known_hosts_line();
  return sshd;
}

// `config` with its SSH tunnel pointed at port `port` of the same SSH host.
inline settings::ConnectionConfig through_port(settings::ConnectionConfig config, std::uint16_t port) {
  std::visit(
      [&](auto& record) {
        if constexpr (requires { record.proxy->value; }) std::get<0>(record.proxy->value).port = port;
      },
      config.value);
  return config;
}

}  // namespace qx::proxy::testing
