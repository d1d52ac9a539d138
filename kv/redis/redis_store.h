#pragma once

#include <asio.hpp>

#include "kv/kv_database.h"
#include "settings/config.h"

namespace qx::kv {

// Connects (through the SSH tunnel and TLS when set), names the connection and gives the Redis store.
// Throws KvError.
asio::awaitable<KvDatabasePtr> open_redis_store(settings::RedisConfig config);

}  // namespace qx::kv
