#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/opener.h"
#include "net/tls.h"

namespace qx::pg {

// Disabled and Allow never ask for TLS; Preferred falls back to plain text when the server declines;
// Required and stronger fail then. Only VerifyCa and VerifyFull check the chain, only VerifyFull the name.
enum class PgTlsMode { Disabled, Allow, Preferred, Required, VerifyCa, VerifyFull };

struct PgConfig {
  std::optional<net::TlsCertificate> root_certificate;  // trusted beside the system roots
  std::string host = "localhost";                       // also the TLS peer name, over a tunnel too
  std::string user = "postgres";
  std::string database;                 // sent even when empty
  std::optional<std::string> password;  // absent acts as empty text
  std::optional<std::string> application_name;
  std::optional<std::string> extra_float_digits = "2";
  std::optional<std::string> initial;  // run once after startup, and again after every reconnect
  // After the initial SQL (so that it may still write), every session's transactions default to read-only,
  // again after every reconnect. A server that refuses the mode keeps the session as it was.
  bool read_only = false;
  std::optional<net::TlsIdentity> identity;
  std::shared_ptr<net::StreamOpener> proxy;  // when set, the stream comes from it instead of TCP
  std::uint16_t port = 5432;
  PgTlsMode tls_mode = PgTlsMode::Preferred;
  // The whole way in: the TCP connect (or SSH channel), the TLS request and handshake, the startup and the
  // authentication. A server that accepts and never answers fails here; the initial SQL and every later
  // query have no bound.
  std::chrono::steady_clock::duration connect_timeout = std::chrono::seconds(30);
};

}  // namespace qx::pg
