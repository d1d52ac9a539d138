#pragma once
// Opening a key-value store from a connection's settings, and the connection test of the three kinds.

#include <asio.hpp>
#include <variant>

#include "kv/kv_database.h"
#include "settings/config.h"

namespace qx::kv {

// In the order of the connection kinds "Cloudflare Workers KV", "Redis", "S3".
using KvConfig = std::variant<settings::CloudflareKvConfig, settings::RedisConfig, settings::S3Config>;

// The new store, or throws KvError. Only the Redis path does network work here.
asio::awaitable<KvDatabasePtr> connect_kv_store(KvConfig config);

// Opens the store, lists its namespaces ("No namespaces found" when none) and up to 10 keys of the first;
// the store is dropped at the end. Throws KvError.
asio::awaitable<void> test_kv_connection(KvConfig config);

}  // namespace qx::kv
