#pragma once
// One open Kestrune connection after a successful handshake. It has no lock: whoever holds it runs one
// exchange at a time.

#include <asio.hpp>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "kestrune/codec.h"
#include "kestrune/protocol.h"
#include "kestrune/stream.h"
#include "net/stream.h"
#include "support/runtime.h"

namespace qx::kestrune {

class KestruneClient {
 public:
  explicit KestruneClient(net::StreamPtr stream) : stream_(std::move(stream)) {}

  // Runs the handshake on `stream`. Throws KestruneError.
  static asio::awaitable<std::unique_ptr<KestruneClient>> open(net::StreamPtr stream, Runtime& runtime,
                                                               std::string_view password,
                                                               std::string_view path,
                                                               std::uint32_t open_flags);

  // Each throws KestruneError. A server error reply ("Response: {}") and a result set whose counts do not
  // match leave the client usable; after any other failure part of a reply may be unread, and the client
  // refuses further requests (I/O kind OutOfStep, which counts as a lost connection).
  asio::awaitable<void> execute(std::string_view sql);
  // With a sink the values go to it as they arrive (see ResultSink).
  asio::awaitable<KestruneResultSet> query(std::string_view sql, ResultSink* sink = nullptr);
  asio::awaitable<void> batch(std::span<const std::string> sqls);
  // Writes the close request; no reply comes.
  asio::awaitable<void> close_request();

  // False while an exchange runs and after one stopped part-way.
  bool in_step() const { return in_step_; }
  BufferedStream& stream() { return stream_; }

 private:
  // Starts an exchange: refuses when the stream is out of step, else marks it so until the reply is read.
  void begin();
  // Runs one exchange, keeping the step state and the lost connection's error.
  template <class T>
  asio::awaitable<T> exchange(asio::awaitable<T> run);
  // Reads the reply header; a server error reply was read whole, so the stream stays in step.
  asio::awaitable<void> reply();

  BufferedStream stream_;
  bool in_step_ = true;
  std::exception_ptr lost_;  // the lost-connection error that stopped an exchange, given again to later ones
};

}  // namespace qx::kestrune
