#pragma once
// A listener on 127.0.0.1 for the test servers of kv/: each connection is served on a thread of its own until
// the listener is destroyed, which shuts every socket down and joins every thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qx::kv::testing {

class LoopbackServer {
 public:
  // `serve` runs on the connection's own thread and returns once the client is gone or the socket shut down.
  explicit LoopbackServer(std::function<void(int fd)> serve);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  // A socket a serving thread opened itself, shut down and closed with the others.
  void keep(int fd);

 private:
  void accept_loop();

  std::function<void(int)> serve_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace qx::kv::testing
