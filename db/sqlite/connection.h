#pragma once
// The Sqlite variant: one SQLite handle behind an async mutex. Statements run on the runtime's blocking
// pool while the lock is held, so io threads never wait on file I/O.

#include <asio.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

asio::awaitable<QueryResult> sqlite_query(std::shared_ptr<SqliteConnection> c, std::string sql);
asio::awaitable<RowList> sqlite_select(std::shared_ptr<SqliteConnection> c, std::string sql);
asio::awaitable<void> sqlite_execute(std::shared_ptr<SqliteConnection> c, std::string sql);
asio::awaitable<void> sqlite_transaction(std::shared_ptr<SqliteConnection> c, std::vector<std::string> sqls);
asio::awaitable<ByteBuffer> sqlite_query_reply(std::shared_ptr<SqliteConnection> c, std::string sql,
                                               std::shared_ptr<FirstRows> first = nullptr);
asio::awaitable<ByteBuffer> sqlite_select_reply(std::shared_ptr<SqliteConnection> c, std::string sql);

}  // namespace qx::db
