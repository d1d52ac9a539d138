#pragma once
// The bounds every HTTP client starts with, so that a server which never answers, answers slowly or never
// stops answering holds no task and no memory for ever. A statement that is still working is none of these:
// no limit here counts the whole time of a request.

#include <chrono>
#include <cstdint>
#include <optional>

namespace qx::net {

struct HttpLimits {
  // Name lookup, TCP connect and TLS handshake of each new connection (through a connector: opening its
  // stream, then the handshake).
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  // From the start of a request until its reply head. None: as long as the server needs, for clients whose
  // statements answer only once they are done; cancelling the request (closing its connection) ends it.
  std::optional<std::chrono::milliseconds> reply_timeout = std::chrono::minutes(5);
  // Once the head is in, a body that brings fewer than `low_speed_bytes` bytes a second over a whole
  // `low_speed_window` fails. A reader that holds the body back does not count against the server.
  std::uint64_t low_speed_bytes = 1024;
  std::chrono::milliseconds low_speed_window = std::chrono::seconds(60);
  // Every reply body, unless the request names its own limit.
  std::uint64_t max_body = std::uint64_t{1} << 30;
  // What an error text keeps of a reply body that explains a failure (the rest is not read).
  std::uint64_t max_error_body = 1 << 20;

  bool operator==(const HttpLimits&) const = default;
};

// What new clients start with: the values above unless set_standard_http_limits replaced them.
HttpLimits standard_http_limits();
// For tests, which shrink the limits to see them at work; affects clients built afterwards.
void set_standard_http_limits(const HttpLimits& limits);

}  // namespace qx::net
