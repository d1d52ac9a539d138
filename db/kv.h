#pragma once
// The key-value variant: one open Redis, S3 or Workers KV store, shared by every command of the window.

#include <asio.hpp>
#include <optional>
#include <string>

#include "db/connection.h"
#include "kv/kv_database.h"
#include "settings/config.h"
#include "support/runtime.h"

namespace qx::db {

struct KvConnection {
  kv::KvDatabasePtr store;
};

// The connect and test rows of the three key-value kinds.
asio::awaitable<DatabaseConnection> connect_kv(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_kv(Runtime& runtime, settings::ConnectionConfig config);

}  // namespace qx::db
