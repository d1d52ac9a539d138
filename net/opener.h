#pragma once

#include <cstdint>
#include <string>

#include "net/stream.h"

namespace qx::net {

// Opens a byte stream to host:port by some other route than a direct socket: the SSH tunnel implements it
// with a direct-tcpip channel. Clients hold it shared so that copies of their settings can reconnect.
class StreamOpener {
 public:
  virtual ~StreamOpener() = default;
  // Throws the route's own error type (its what() is the display text) or NetError.
  virtual asio::awaitable<StreamPtr> open(const std::string& host, std::uint16_t port) = 0;
};

}  // namespace qx::net
