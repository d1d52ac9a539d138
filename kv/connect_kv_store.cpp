/*
 * Opens the store that fits the held settings, and tests a connection by opening one and listing
 * from it.
 */
#include "kv/connect_kv_store.h"

#include "kv/cloudflare_kv/cloudflare_kv_store.h"
#include "kv/redis/redis_store.h"
#include "kv/s3/s3_store.h"

namespace qx::kv {

asio::awaitable<KvDatabasePtr> connect_kv_store(KvConfig config) {
  // The case numbers are positions in KvConfig, so both must change together.
  switch (config.index()) {
    case 0:
      co_return open_cloudflare_kv_store(std::get<0>(config));
    case 1: {
      auto opening = open_redis_store(std::get<1>(std::move(config)));
      co_return co_await std::move(opening);
    }
    default:
      co_return open_s3_store(std::get<2>(config));
  }
}

asio::awaitable<void> test_kv_connection(KvConfig config) {
  auto opening = connect_kv_store(std::move(config));
  KvDatabasePtr store = co_await std::move(opening);
  auto listing = store->namespaces();
  std::vector<NameSpace> namespaces = co_await std::move(listing);
  // Needed before front() below, which has no meaning on an empty list.
  if (namespaces.empty()) throw KvError::custom("No namespaces found");
  auto page = store->keys(namespaces.front().id, std::nullopt, kTestKeysLimit, std::nullopt);
  // The page itself is dropped; the test passes when listing does not throw.
  co_await std::move(page);
}

}  // namespace qx::kv
