/*
 * Works out what a connection really uses: configured values where present, fixed fallbacks where
 * absent or empty. server_endpoint picks the host and port for each server kind and hands
 * ClickHouse and Databend to http_engine_endpoint, which callers can also use directly. The
 * functions keep no state and leave the config unchanged, so they may be called in any order.
 */
#include "settings/defaults.h"

namespace qx::settings {

namespace {

// Only an absent host is replaced; one that is present but empty passes through as an empty
// string.
std::string host_or_default(const OptText& host) {
  return host ? *host : std::string(kDefaultHost);
}

// This field has no absent state, so empty text stands for not set.
std::string host_or_default(const std::string& host) {
  return host.empty() ? std::string(kDefaultHost) : host;
}

std::uint16_t by_protocol(HttpProtocol p, std::uint16_t http, std::uint16_t https) {
  return p == HttpProtocol::Https ? https : http;
}

}  // namespace

std::optional<Endpoint> server_endpoint(const ConnectionConfig& config) {
  using K = ConnectionKind;
  // value_or replaces only an absent port, so a stored port of 0 is kept.
  auto make = [](std::string host, const OptPort& port, std::uint16_t fallback) {
    return Endpoint{std::move(host), port.value_or(fallback)};
  };
  switch (config.kind()) {
    case K::PostgreSQL: {
      const auto& c = config.get<K::PostgreSQL>();
      return make(host_or_default(c.host), c.port, 5432);
    }
    case K::CockroachDB: {
      const auto& c = config.get<K::CockroachDB>();
      return make(host_or_default(c.host), c.port, 26257);
    }
    case K::QuestDB: {
      const auto& c = config.get<K::QuestDB>();
      return make(host_or_default(c.host), c.port, 8812);
    }
    case K::MySQL:
    case K::MariaDB: {
      const auto& c = config.kind() == K::MySQL ? config.get<K::MySQL>() : config.get<K::MariaDB>();
      return make(host_or_default(c.host), c.port, 3306);
    }
    case K::ManticoreSearch: {
      const auto& c = config.get<K::ManticoreSearch>();
      return make(host_or_default(c.host), c.port, 9306);
    }
    case K::MSSQL: {
      const auto& c = config.get<K::MSSQL>();
      return make(host_or_default(c.host), c.port, 1433);
    }
    case K::ClickHouse:
      return http_engine_endpoint(config.get<K::ClickHouse>());
    case K::Databend:
      return http_engine_endpoint(config.get<K::Databend>());
    case K::Trino: {
      const auto& c = config.get<K::Trino>();
      return make(host_or_default(c.host), c.port, by_protocol(c.protocol, 8080, 443));
    }
    case K::Presto: {
      const auto& c = config.get<K::Presto>();
      return make(host_or_default(c.host), c.port, by_protocol(c.protocol, 8080, 443));
    }
    case K::Databricks: {
      const auto& c = config.get<K::Databricks>();
      // The host is used as entered, even when empty: unlike the other kinds here, Databricks gets
      // no localhost fallback.
      return make(c.host, c.port, by_protocol(c.protocol, 80, 443));
    }
    case K::Rqlite: {
      const auto& c = config.get<K::Rqlite>();
      // 4001 applies whatever the https flag of the config says.
      return make(host_or_default(c.host), c.port, 4001);
    }
    case K::Kestrune: {
      const auto& c = config.get<K::Kestrune>();
      return make(host_or_default(c.host), c.port, 4567);
    }
    case K::Redis: {
      const auto& c = config.get<K::Redis>();
      return make(host_or_default(c.host), c.port, 6379);
    }
    default:
      return std::nullopt;
  }
}

Endpoint http_engine_endpoint(const ClickHouseConfig& c) {
  return {host_or_default(c.host), c.port.value_or(by_protocol(c.protocol, 8123, 8443))};
}
Endpoint http_engine_endpoint(const DatabendConfig& c) {
  return {host_or_default(c.host), c.port.value_or(by_protocol(c.protocol, 8000, 443))};
}

std::uint16_t ssh_port(const SshProxyConfig& ssh) {
  return ssh.port.value_or(kDefaultSshPort);
}

namespace {
// A view of `text`, or of the fallback when it is empty (never of a temporary).
std::string_view or_default(const std::string& text, std::string_view fallback) {
  return text.empty() ? fallback : std::string_view(text);
}
}  // namespace

// The view points into c.user or at a string literal, so c must outlive it and stay unmodified.
std::string_view effective_user(const ClickHouseConfig& c) {
  return or_default(c.user, "default");
}
std::string_view effective_user(const DatabendConfig& c) {
  return or_default(c.user, "root");
}
std::string_view effective_database(const ClickHouseConfig& c) {
  return or_default(c.database, "default");
}
std::string_view effective_database(const DatabendConfig& c) {
  return or_default(c.database, "default");
}

// ::1 becomes [::1], while [::1] and localhost come back unchanged. Pass the host without a port,
// since db:80 also contains a colon and would be bracketed whole.
std::string url_host(std::string_view host) {
  if (host.find(':') != std::string_view::npos && !host.starts_with('['))
    return "[" + std::string(host) + "]";
  return std::string(host);
}

}  // namespace qx::settings
