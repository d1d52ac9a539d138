#pragma once
// Values a connection uses when its settings leave them empty or absent. The stored settings keep
// what the user entered; these are applied only when a connection is opened.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/config.h"

namespace qx::settings {

inline constexpr std::string_view kDefaultHost = "localhost";
inline constexpr std::uint16_t kDefaultSshPort = 22;
inline constexpr std::string_view kDefaultS3Region = "us-east-1";

struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

// Host and port a server connection dials, with the kind's fallbacks; none for kinds that are not
// reached at a host and port of their own (files, BigQuery, the Cloudflare services, S3).
std::optional<Endpoint> server_endpoint(const ConnectionConfig& config);

// The ClickHouse and Databend cases of server_endpoint.
Endpoint http_engine_endpoint(const ClickHouseConfig& c);
Endpoint http_engine_endpoint(const DatabendConfig& c);

std::uint16_t ssh_port(const SshProxyConfig& ssh);

// ClickHouse and Databend substitute these for empty texts.
std::string_view effective_user(const ClickHouseConfig& c);
std::string_view effective_user(const DatabendConfig& c);
std::string_view effective_database(const ClickHouseConfig& c);
std::string_view effective_database(const DatabendConfig& c);

// A host that contains ':' and is not already bracketed is an IPv6 address in a URL.
std::string url_host(std::string_view host);

}  // namespace qx::settings
