/*
 * Opens or tests a key-value store from a connection record and reports failures as Kv database
 * errors. Both entry points first reduce the record to the store's own configuration, then await
 * the store library inside a try block. Connecting leaves a shared KvConnection behind; testing
 * keeps nothing and answers an empty optional on success.
 */
#include "db/kv.h"

#include "db/result_names.h"
#include "kv/connect_kv_store.h"
#include "result/error.h"

namespace qx::db {
namespace {

using settings::ConnectionKind;

kv::KvConfig kv_config(settings::ConnectionConfig config) {
  switch (config.kind()) {
    case ConnectionKind::CloudflareWorkersKV:
      return std::move(config).get<ConnectionKind::CloudflareWorkersKV>();
    case ConnectionKind::Redis:
      return std::move(config).get<ConnectionKind::Redis>();
    default:
      // Whatever is neither Workers KV nor Redis is read as S3, so another key-value kind needs a
      // case of its own above.
      return std::move(config).get<ConnectionKind::S3>();
  }
}

}  // namespace

asio::awaitable<DatabaseConnection> connect_kv(Runtime&, settings::ConnectionConfig config) {
  try {
    auto opening = kv::connect_kv_store(kv_config(std::move(config)));
    auto store = co_await std::move(opening);
    co_return DatabaseConnection(std::make_shared<KvConnection>(KvConnection{std::move(store)}));
  } catch (const std::exception&) {
    throw DatabaseError::wrap_current(DatabaseErrorKind::Kv);
  }
}

asio::awaitable<std::optional<std::string>> test_kv(Runtime&, settings::ConnectionConfig config) {
  try {
    auto testing = kv::test_kv_connection(kv_config(std::move(config)));
    co_await std::move(testing);
  } catch (const std::exception&) {
    throw DatabaseError::wrap_current(DatabaseErrorKind::Kv);
  }
  co_return std::nullopt;
}

}  // namespace qx::db
