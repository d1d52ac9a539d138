#pragma once
// The Sqlite variant: one SQLite handle behind an async mutex. Statements run on the runtime's blocking
// pool while the lock is held, so io threads never wait on file I/O.

#include <asio.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/adapter.h"
#include "db/connection.h"
#include "db/result_names.h"
#include "db/sqlite/sqlite.h"
#include "result/encode.h"
#include "result/value.h"
#include "support/async_mutex.h"
#include "support/runtime.h"

namespace qx::db {

struct SqliteConnection {
  SqliteConnection(Runtime& runtime, sqlite::Handle db);
  ~SqliteConnection();  // on an io thread the close (a checkpoint, maybe) goes to the blocking pool

  Runtime& runtime;
  AsyncMutex mutex;
  sqlite::Handle db;
};

asio::awaitable<std::shared_ptr<SqliteConnection>> sqlite_open(Runtime& runtime, std::string path,
                                                               bool readonly,
                                                               std::optional<std::string> initial,
                                                               sqlite::Create create = sqlite::Create::Yes);

template <>
struct Adapter<SqliteConnection> {
  using Ptr = std::shared_ptr<SqliteConnection>;
  static asio::awaitable<QueryResult> query(Ptr c, std::string sql);
  static asio::awaitable<RowList> select(Ptr c, std::string sql);
  static asio::awaitable<void> execute(Ptr c, std::string sql);
  static asio::awaitable<void> transaction(Ptr c, std::vector<std::string> sqls);
  static asio::awaitable<std::optional<CountMismatch>> counted_transaction(Ptr c,
                                                                           std::vector<std::string> sqls,
                                                                           ExpectedCounts expected);
  static asio::awaitable<ByteBuffer> query_reply(Ptr c, std::string sql,
                                                 std::shared_ptr<FirstRows> first = nullptr);
  static asio::awaitable<ByteBuffer> select_reply(Ptr c, std::string sql);
  // On the stored connection, committing in groups of about a second.
  static asio::awaitable<void> batch_insert(Ptr c, SharedChunks chunks);
};
using SqliteAdapter = Adapter<SqliteConnection>;

}  // namespace qx::db
