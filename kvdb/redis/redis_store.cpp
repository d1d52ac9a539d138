/*
 * Refuses to open; being a coroutine, it throws only when awaited.
 */
#include "kvdb/redis/redis_store.h"

namespace qx::kv {

asio::awaitable<KvDatabasePtr> open_redis_store(settings::RedisConfig) {
  throw KvError::custom("Redis is not available in this build");
  co_return nullptr;
}

}  // namespace qx::kv
