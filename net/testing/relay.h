#pragma once
// A TCP relay on 127.0.0.1 in front of a real server, in-process: each direction's bytes are passed on after
// `delay` (a slow link without touching the network's set-up), and the relay counts the round trips the
// client waited out: each time bytes from the client come after bytes from the server (the first bytes after
// reset_round_trips() count too). A client that sends everything at once and reads the answers costs one.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qx::net::testing {

class Relay {
 public:
  Relay(std::string host, std::uint16_t port, std::chrono::microseconds delay = {});
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  std::uint16_t port() const { return port_; }
  std::size_t round_trips() const;
  void reset_round_trips();

 private:
  enum class From { Client, Server };
  void accept_loop();
  void pump(int from, int to, From side);
  void note(From side);

  std::string host_;
  std::uint16_t upstream_;
  std::chrono::microseconds delay_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::size_t round_trips_ = 0;
  bool server_spoke_ = true;  // since the client last did
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace qx::net::testing
