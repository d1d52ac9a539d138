/*
 * Turns a connection config into a PostgreSQL client config, then opens or probes the server with
 * it. The public functions only choose a kind; the templates behind them do the work, so the kinds
 * differ just in how client_config() maps their record.
 */
#include "database/postgres_connect.h"

#include "database/postgres.h"

namespace qx::db {
namespace {

using settings::ConnectionKind;

template <ConnectionKind K>
pg::PgConfig client_config(settings::ConnectionConfig& config) {
  // The kind's enum value serves as the index into config.value, so the enum and the alternatives
  // must keep the same order. The record is moved out, which leaves the config spent.
  auto record = std::get<static_cast<std::size_t>(K)>(std::move(config.value));
  if constexpr (K == ConnectionKind::QuestDB)
    return questdb_pg_config(record);
  else
    return postgres_pg_config(record, K == ConnectionKind::PostgreSQL ? kPostgresPort : kCockroachDbPort);
}

template <ConnectionKind K>
asio::awaitable<DatabaseConnection> connect(settings::ConnectionConfig config) {
  // The awaitable gets a name so that the co_await operand holds no class temporaries, such as the
  // client config, which GCC 12 would destroy twice.
  auto opening = postgres_open(client_config<K>(config));
  co_return DatabaseConnection(co_await std::move(opening));
}

template <ConnectionKind K>
asio::awaitable<std::optional<std::string>> test(settings::ConnectionConfig config) {
  auto probing = postgres_version(client_config<K>(config));
  co_return co_await std::move(probing);
}

}  // namespace

asio::awaitable<DatabaseConnection> connect_postgresql(Runtime&, settings::ConnectionConfig config) {
  // This is a plain function, not a coroutine: the config moves into the parameter of connect(),
  // whose frame keeps it alive until the open ends.
  return connect<ConnectionKind::PostgreSQL>(std::move(config));
}
asio::awaitable<DatabaseConnection> connect_cockroachdb(Runtime&, settings::ConnectionConfig config) {
  return connect<ConnectionKind::CockroachDB>(std::move(config));
}
asio::awaitable<DatabaseConnection> connect_questdb(Runtime&, settings::ConnectionConfig config) {
  return connect<ConnectionKind::QuestDB>(std::move(config));
}

asio::awaitable<std::optional<std::string>> test_postgresql(Runtime&, settings::ConnectionConfig config) {
  return test<ConnectionKind::PostgreSQL>(std::move(config));
}
asio::awaitable<std::optional<std::string>> test_cockroachdb(Runtime&, settings::ConnectionConfig config) {
  return test<ConnectionKind::CockroachDB>(std::move(config));
}
asio::awaitable<std::optional<std::string>> test_questdb(Runtime&, settings::ConnectionConfig config) {
  return test<ConnectionKind::QuestDB>(std::move(config));
}

}  // namespace qx::db
