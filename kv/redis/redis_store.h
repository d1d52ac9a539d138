#pragma once

#include <asio.hpp>

#include "kv/kv_database.h"
#include "kv/redis/connection.h"
#include "settings/config.h"

namespace qx::kv {

// Connects (through the SSH tunnel and TLS when set), names the connection and gives the Redis store.
// Throws KvError. `waits`: how long the server may take.
asio::awaitable<KvDatabasePtr> open_redis_store(settings::RedisConfig config, redis::Waits waits = {});

}  // namespace qx::kv
