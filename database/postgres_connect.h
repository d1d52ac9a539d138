/*
 * Declares an opener and a probe for each of three database kinds that share one client. Configs
 * are taken by value, so a caller's own copy may go away while the awaitable is pending.
 */
#pragma once
// The connect and test rows of the PostgreSQL-protocol kinds, in the shape of the core's dispatch tables.

#include <asio.hpp>
#include <optional>
#include <string>

#include "database/connection.h"
#include "database/settings/config.h"
#include "support/runtime.h"

namespace qx::db {

// The definitions leave the Runtime unused; it is there for the common signature.
asio::awaitable<DatabaseConnection> connect_postgresql(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<DatabaseConnection> connect_cockroachdb(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<DatabaseConnection> connect_questdb(Runtime& runtime, settings::ConnectionConfig config);

// The result is the version probe's optional string, passed on unchanged, so callers have to
// handle the empty case.
asio::awaitable<std::optional<std::string>> test_postgresql(Runtime& runtime,
                                                            settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_cockroachdb(Runtime& runtime,
                                                             settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_questdb(Runtime& runtime, settings::ConnectionConfig config);

}  // namespace qx::db
