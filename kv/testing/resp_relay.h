#pragma once
// A relay on 127.0.0.1 between a client and a real Redis server, for what only a race would show: each
// connection's commands are read whole and passed on one by one, and a test's function runs on the server
// first (through a connection of the relay's own) just before a transaction of a connection opened after it
// was armed reaches the server, as another client's change made in that moment.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kv/testing/loopback_server.h"

namespace qx::kv::testing {

class RespRelay {
 public:
  RespRelay(std::string host, std::uint16_t port);
  ~RespRelay();
  RespRelay(const RespRelay&) = delete;
  RespRelay& operator=(const RespRelay&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  // The next connection opened from now on runs `commands` on the server (each a command's words, their
  // replies read and dropped) before it passes on its first MULTI. Once.
  void before_next_transaction(std::vector<std::vector<std::string>> commands);
  // Whether the armed commands ran.
  bool ran() const;

 private:
  void relay(int client);
  int connect_upstream() const;
  void run_commands(const std::vector<std::vector<std::string>>& commands) const;

  std::string host_;
  std::uint16_t upstream_port_;
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> armed_;
  bool ran_ = false;
  LoopbackServer listener_{[this](int fd) { relay(fd); }};  // last: its threads end before the rest goes
};

}  // namespace qx::kv::testing
