#pragma once
// What the ClickHouse and Databend clients are built from: a connection's settings with every fallback
// applied, so that the clients never see an empty host, user or database or an absent port.

#include <cstdint>
#include <string>

#include "settings/config.h"

namespace qx::engines {

template <class Tag>
struct BasicHttpEngineOptions {
  settings::HttpProtocol protocol = settings::HttpProtocol::Http;
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  std::string database;
  settings::OptProxy proxy;
  // ClickHouse answers a statement once its first rows are ready, so by default a reply may take as long as
  // the statement runs (closing the connection ends it); a connection test, whose statement is trivial,
  // bounds it with the HTTP client's reply time-out. Databend answers each page within seconds and is
  // always bounded.
  bool bounded_replies = false;
  bool operator==(const BasicHttpEngineOptions&) const = default;
};
using ClickHouseOptions = BasicHttpEngineOptions<struct ClickHouseOptionsTag>;
using DatabendOptions = BasicHttpEngineOptions<struct DatabendOptionsTag>;

// Host "localhost", user "default", database "default", port 8123 (http) or 8443 (https) where the settings
// leave them empty; `readonly` is not carried.
ClickHouseOptions clickhouse_options_from_config(const settings::ClickHouseConfig& config);
// Host "localhost", user "root", database "default", port 8000 (http) or 443 (https) likewise.
DatabendOptions databend_options_from_config(const settings::DatabendConfig& config);

}  // namespace qx::engines
