/*
 * Turns saved connection settings into client options, with one template serving both engines.
 */
#include "engines/http_engine_options.h"

#include "settings/defaults.h"

namespace qx::engines {
namespace {

template <class Options, class Config>
Options options_from(const Config& config) {
  auto endpoint = settings::http_engine_endpoint(config);
  // Positional, so the order must match the fields of BasicHttpEngineOptions. The last value
  // leaves `bounded_replies` off; a caller wanting bounded replies must set it afterwards.
  return Options{config.protocol, std::move(endpoint.host),
                 endpoint.port,   std::string(settings::effective_user(config)),
                 config.password, std::string(settings::effective_database(config)),
                 config.proxy,    false};
}

}  // namespace

ClickHouseOptions clickhouse_options_from_config(const settings::ClickHouseConfig& config) {
  return options_from<ClickHouseOptions>(config);
}

DatabendOptions databend_options_from_config(const settings::DatabendConfig& config) {
  return options_from<DatabendOptions>(config);
}

}  // namespace qx::engines
