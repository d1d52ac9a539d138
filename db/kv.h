#pragma once
// The key-value variant: one open Redis, S3 or Workers KV store, shared by every command of the window.

#include <asio.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/adapter.h"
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

// Key-value stores offer none of the SQL operations: each one fails with "invalid database type", whatever
// the settings say.
template <>
struct Adapter<KvConnection> {
  using Ptr = std::shared_ptr<KvConnection>;
  static constexpr bool read_only = true;
  static asio::awaitable<QueryResult> query(Ptr, std::string) { return refuse<QueryResult>(); }
  static asio::awaitable<RowList> select(Ptr, std::string) { return refuse<RowList>(); }
  static asio::awaitable<void> execute(Ptr, std::string) { return refuse<void>(); }
  static asio::awaitable<void> transaction(Ptr, std::vector<std::string>) { return refuse<void>(); }
  static asio::awaitable<ByteBuffer> query_reply(Ptr, std::string, std::shared_ptr<FirstRows>) {
    return refuse<ByteBuffer>();
  }
  static asio::awaitable<ByteBuffer> select_reply(Ptr, std::string) { return refuse<ByteBuffer>(); }
  static asio::awaitable<void> batch_insert(Ptr, SharedChunks) { return refuse<void>(); }

 private:
  template <class T>
  static asio::awaitable<T> refuse() {
    return fail_with<T>(DatabaseError::invalid_database_type());
  }
};

}  // namespace qx::db
