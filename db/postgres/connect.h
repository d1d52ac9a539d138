#pragma once
// The connect and test rows of the PostgreSQL-protocol kinds, in the shape of the core's dispatch tables.

#include <asio.hpp>
#include <optional>
#include <string>

#include "db/connection.h"
#include "settings/config.h"
#include "support/runtime.h"

namespace qx::db {

// One pair serves PostgreSQL, CockroachDB and QuestDB: the record's kind picks its defaults.
asio::awaitable<DatabaseConnection> connect_postgres(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_postgres(Runtime& runtime,
                                                          settings::ConnectionConfig config);

}  // namespace qx::db
