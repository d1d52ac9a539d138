#pragma once
// ClickHouse, Databend, Trino and Presto connections: the clients of engines/ behind the connection's async
// mutex, held for the whole of each client call (a transaction from its first statement to its last).
// ClickHouse runs every statement of a connection in one server session, which refuses a second statement
// while one runs; Databend, Trino and Presto rewrite their session headers from each reply.

#include <asio.hpp>
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/adapter.h"
#include "db/connection.h"
#include "db/counted_transaction.h"
#include "db/result_names.h"
#include "engines/clickhouse/clickhouse_client.h"
#include "engines/databend/databend_client.h"
#include "engines/trino/trino_client.h"
#include "result/first_rows.h"
#include "result/value.h"
#include "support/async_mutex.h"
#include "support/byte_buffer.h"
#include "support/runtime.h"

namespace qx::db {

struct ClickHouseConnection {
  explicit ClickHouseConnection(engines::ClickHouseClientPtr c) : client(std::move(c)) {}
  AsyncMutex mutex;
  engines::ClickHouseClientPtr client;
};
using ClickHousePtr = std::shared_ptr<ClickHouseConnection>;

struct DatabendConnection {
  explicit DatabendConnection(engines::DatabendClient c) : client(std::move(c)) {}
  AsyncMutex mutex;
  engines::DatabendClient client;
};
using DatabendPtr = std::shared_ptr<DatabendConnection>;

// Trino and Presto share the client; the two variants keep the kinds apart for errors and tables.
struct TrinoFamilyConnection {
  explicit TrinoFamilyConnection(engines::TrinoClient c) : client(std::move(c)) {}
  AsyncMutex mutex;
  engines::TrinoClient client;
};
struct TrinoConnection : TrinoFamilyConnection {
  using TrinoFamilyConnection::TrinoFamilyConnection;
};
struct PrestoConnection : TrinoFamilyConnection {
  using TrinoFamilyConnection::TrinoFamilyConnection;
};
using TrinoPtr = std::shared_ptr<TrinoConnection>;
using PrestoPtr = std::shared_ptr<PrestoConnection>;

// The kinds of the family with a transaction to roll back, whose apply holds each statement's count, as the
// server gives it inside the transaction, to the one expected: all but ClickHouse.
template <class C>
concept HttpEngineTransactions = !std::same_as<C, ClickHouseConnection>;

// The family's adapter: one shape over each engine's traits (http_engines.cpp, where it is instantiated for
// each payload below). A transaction runs Databend's, Trino's and Presto's transaction statements around the
// texts (a failed text rolls back); ClickHouse has none, and runs the texts one after another. The replies
// are encoded from the rows as they arrive.
template <class C>
struct HttpEngineAdapter {
  using Ptr = std::shared_ptr<C>;
  // The kind's connect and test rows. Client errors become the engine's DatabaseError kind with the client's
  // text.
  static asio::awaitable<DatabaseConnection> connect(Runtime& runtime, settings::ConnectionConfig config);
  static asio::awaitable<std::optional<std::string>> test(Runtime& runtime,
                                                          settings::ConnectionConfig config);
  static asio::awaitable<QueryResult> query(Ptr c, std::string sql);
  static asio::awaitable<RowList> select(Ptr c, std::string sql);
  static asio::awaitable<void> execute(Ptr c, std::string sql);
  static asio::awaitable<void> transaction(Ptr c, std::vector<std::string> sqls);
  // The transaction's texts with each count held to the one expected; the first that differs, or a count the
  // server does not give, rolls the set back. Refused before anything is sent while the session has a
  // transaction of its own open (it would be ended), and after a start the server answers without opening
  // one.
  static asio::awaitable<std::optional<CountMismatch>> counted_transaction(
      Ptr c, std::vector<std::string> sqls, ExpectedCounts expected) requires HttpEngineTransactions<C>;
  static asio::awaitable<ByteBuffer> query_reply(Ptr c, std::string sql,
                                                 std::shared_ptr<FirstRows> first = nullptr);
  static asio::awaitable<ByteBuffer> select_reply(Ptr c, std::string sql);
  // Up to kConcurrentChunkRuns statements in flight, each on a copy of the client taken once under the
  // connection's lock.
  static asio::awaitable<void> batch_insert(Ptr c, SharedChunks chunks);
};

template <>
struct Adapter<ClickHouseConnection> : HttpEngineAdapter<ClickHouseConnection> {};
template <>
struct Adapter<DatabendConnection> : HttpEngineAdapter<DatabendConnection> {};
template <>
struct Adapter<TrinoConnection> : HttpEngineAdapter<TrinoConnection> {};
template <>
struct Adapter<PrestoConnection> : HttpEngineAdapter<PrestoConnection> {};

}  // namespace qx::db
