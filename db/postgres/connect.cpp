/*
 * Turns a record into client settings, then opens a connection to keep, or a brief one that reads
 * the server's version.
 */
#include "db/postgres/connect.h"

#include "db/postgres/postgres.h"

namespace qx::db {

asio::awaitable<DatabaseConnection> connect_postgres(Runtime&, settings::ConnectionConfig config) {
  // A bad certificate text throws here, before any network traffic.
  auto opening = postgres_open(postgres_pg_config(config));
  co_return DatabaseConnection(co_await std::move(opening));
}

asio::awaitable<std::optional<std::string>> test_postgres(Runtime&, settings::ConnectionConfig config) {
  auto probing = postgres_version(postgres_pg_config(config));
  co_return co_await std::move(probing);
}

}  // namespace qx::db
