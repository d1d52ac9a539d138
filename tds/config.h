#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "net/tls.h"
#include "tds/codec.h"

namespace qx::tds {

struct SqlLogin {
  std::string user;
  std::string password;
};
struct Integrated {};  // Kerberos with the user's current credentials
using Authentication = std::variant<std::monostate, SqlLogin, Integrated>;

// How the server's certificate is trusted: the system roots (and extra_root) with the host name; failing
// that, the fingerprint recorded in pin_file on first use (see known_certs.h).
struct Trust {
  std::optional<net::TlsCertificate> extra_root;
  std::filesystem::path pin_file;
};

// The SQL Server client settings.
struct ClientSettings {
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> database;
  std::optional<std::string> instance_name;  // never set: no named-instance lookup
  std::optional<std::string> application_name;
  Encryption encryption = EncryptOn;
  Trust trust;
  Authentication authentication;
  bool readonly = false;
  // Connecting, PRELOGIN, TLS and the login together: a server that never answers fails here.
  std::chrono::steady_clock::duration connect_timeout = std::chrono::seconds(30);
};

}  // namespace qx::tds
