#pragma once
// A Kestrune server for tests and the bench: SQLite files behind the protocol on 127.0.0.1. It checks the
// Argon2id answer, opens the file with the client's flags, runs execute with sqlite3_exec, query as the
// first statement of its text, batch in order, and counts close requests. Faults are scripted: every
// refusal and bad byte a client must survive, a stream cut at any byte, silence.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrune/codec.h"

namespace qx::kestrune::testing {

struct ServerOptions {
  std::string password;
  std::uint8_t major = 1;
  std::uint8_t minor = 0;
  // Sent as varints, so a test can send values that do not fit in 32 bits.
  std::uint64_t memory_kib = 8;
  std::uint64_t passes = 1;
  std::uint64_t lanes = 1;
  // Sent in place of the server's own reply to the login answer and to the open request.
  std::optional<Bytes> login_reply;
  std::optional<Bytes> open_reply;
  // Each new connection's stream is cut (closed) once this many bytes have been written on it.
  std::optional<std::size_t> cut_after;
  // New connections are accepted and never answered.
  bool silent = false;
  // Called on the server's thread once a query's head and its first MiB of values have been sent, when more
  // follow: a test holds the rest back with it.
  std::function<void()> hold;
};

// One request as the server read it.
struct ReceivedRequest {
  RequestTag tag;
  std::vector<std::string> texts;
  bool operator==(const ReceivedRequest&) const = default;
};

class TestServer {
 public:
  // Listens on 127.0.0.1 at `port`, or a port the system chooses when 0.
  explicit TestServer(ServerOptions options = {}, std::uint16_t port = 0);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const;
  // Closes the listener and every connection; start() listens again on the same port.
  void stop();
  void start();

  // Changes apply to connections opened afterwards (scripted replies: to the next request of any).
  void set_options(ServerOptions options);
  // The next request is read whole and answered with these bytes instead of its own reply.
  void script_reply(Bytes raw);

  std::size_t connections() const;  // handshakes begun
  std::size_t close_requests() const;
  std::vector<ReceivedRequest> requests() const;  // every request but close, in arrival order
  std::vector<std::uint32_t> open_flags() const;  // of each open request
  std::vector<std::string> open_paths() const;
  // Waits until `n` close requests have arrived (at most `seconds`); true when they did.
  bool wait_close_requests(std::size_t n, int seconds = 10) const;
  // Waits until `n` requests (close requests not counted) have arrived.
  bool wait_requests(std::size_t n, int seconds = 10) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qx::kestrune::testing
