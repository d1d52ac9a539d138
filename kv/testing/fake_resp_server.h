#pragma once
// A RESP server on 127.0.0.1 for what the test Redis cannot show (module types): every command, an array
// of bulk strings, is logged and answered by the test's function with one encoded reply, sent before the
// next command is answered (as the server sends what it has before it blocks). MULTI queues the commands
// that follow (each answered +QUEUED) until EXEC runs them and answers them all in one array, as the server
// does; WATCH and UNWATCH are answered OK.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kv/testing/loopback_server.h"

namespace qx::kv::testing {

using Command = std::vector<std::string>;

class FakeRespServer {
 public:
  using Answer = std::function<std::string(const Command&)>;

  explicit FakeRespServer(Answer answer);
  ~FakeRespServer();
  FakeRespServer(const FakeRespServer&) = delete;
  FakeRespServer& operator=(const FakeRespServer&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  // Every command received so far, in order (the connection's greeting included).
  std::vector<Command> commands() const;
  void forget_commands();
  // How a reply goes out: whole (piece 0), or in pieces of `piece` bytes with `pause` between them, as a
  // large reply still arriving from a server far away, or one trickling; `first` bytes of it may go at once
  // before the pieces. The pieces keep their schedule: one sent late is followed by the next at its time.
  struct Pace {
    std::size_t piece = 0;
    std::chrono::milliseconds pause{0};
    std::size_t first = 0;
  };
  // While set, an EXEC on a connection that sent WATCH answers nil and runs none of its commands, as when
  // another client changed a watched key.
  void abort_watched_execs(bool abort);
  // Every reply from now on goes out at this pace.
  void trickle(std::size_t piece, std::chrono::milliseconds pause);
  // Each reply from now on goes out at the pace given for its command.
  void pace(std::function<Pace(const Command&)> pace_of);

 private:
  void serve(int fd);
  // False once the client is gone.
  bool send(int fd, const std::string& reply, const Command& command);

  Answer answer_;
  mutable std::mutex mutex_;
  std::vector<Command> log_;
  std::function<Pace(const Command&)> pace_of_;
  bool abort_watched_ = false;
  LoopbackServer listener_{[this](int fd) { serve(fd); }};  // last: its threads end before the rest goes
};

// Encoded replies.
std::string simple(const std::string& text);
std::string error(const std::string& text);
std::string integer(std::int64_t n);
std::string bulk(const std::string& bytes);
std::string nil();
std::string array(const std::vector<std::string>& encoded_items);

}  // namespace qx::kv::testing
