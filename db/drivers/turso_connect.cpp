// A Turso connection is remote or a local file by its settings; each form has its own rows.

#include <variant>

#include "db/drivers/connection.h"
#include "db/drivers/turso_connection.h"
#include "db/services/http_services.h"

namespace qx::db {
namespace {

bool is_remote(const settings::ConnectionConfig& config) {
  const auto* record = std::get_if<settings::TursoConfig>(&config.value);
  return record && std::holds_alternative<settings::TursoDatabaseConfig::Remote>(record->database.value);
}

}  // namespace

asio::awaitable<DatabaseConnection> connect_turso(Runtime& runtime, settings::ConnectionConfig config) {
  if (is_remote(config)) co_return co_await connect_turso_remote(runtime, std::move(config));
  co_return co_await connect_turso_local(runtime, std::move(config));
}

asio::awaitable<std::optional<std::string>> test_turso(Runtime& runtime, settings::ConnectionConfig config) {
  if (is_remote(config)) co_return co_await test_turso_remote(runtime, std::move(config));
  co_return co_await test_turso_local(runtime, std::move(config));
}

}  // namespace qx::db
