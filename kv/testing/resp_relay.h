#pragma once
// A relay on 127.0.0.1 between a client and a real Redis server, for what only a race would show: each
// connection's commands are read whole and passed on one by one, and a test's function runs on the server
// first (through a connection of the relay's own) just before a transaction of a connection opened after it
// was armed reaches the server, as another client's change made in that moment.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qx::kv::testing {

class RespRelay {
 public:
  RespRelay(std::string host, std::uint16_t port);
  ~RespRelay();
  RespRelay(const RespRelay&) = delete;
  RespRelay& operator=(const RespRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // The next connection opened from now on runs `commands` on the server (each a command's words, their
  // replies read and dropped) before it passes on its first MULTI. Once.
  void before_next_transaction(std::vector<std::vector<std::string>> commands);
  // Whether the armed commands ran.
  bool ran() const;

 private:
  void accept_loop();
  void relay(int client, bool armed);
  int connect_upstream() const;
  void run_commands(const std::vector<std::vector<std::string>>& commands) const;

  std::string host_;
  std::uint16_t upstream_port_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> armed_;
  bool ran_ = false;
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace qx::kv::testing
