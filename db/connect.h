#pragma once
// Opening connections from their settings: connect (kept by the store) and the connection test (opened,
// probed and released). One table row per connection kind for each.

#include <asio.hpp>
#include <optional>
#include <string>

#include "db/connection.h"
#include "db/store.h"
#include "settings/config.h"
#include "support/runtime.h"

namespace qx::db {

asio::awaitable<DatabaseConnection> database_connect(Runtime& runtime, settings::ConnectionConfig config);

// The version text the engine reports, or nothing for kinds that report none. Nothing outlives the call.
asio::awaitable<std::optional<std::string>> database_test(Runtime& runtime,
                                                          settings::ConnectionConfig config);

// The connect command's body: opens `config` and registers it under the window's label (see ConnectionStore).
asio::awaitable<void> connect_window(ConnectionStore& store, Runtime& runtime, std::string label,
                                     settings::ConnectionConfig config);

}  // namespace qx::db
