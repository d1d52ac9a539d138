#pragma once
// ClickHouse, Databend, Trino and Presto connections: the clients of engines/ behind the connection's async
// mutex, held for the whole of each client call (a transaction from its first statement to its last).
// ClickHouse runs every statement of a connection in one server session, which refuses a second statement
// while one runs; Databend, Trino and Presto rewrite their session headers from each reply.

#include <asio.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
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

// Connect and test rows. Client errors become DatabaseError ClickHouse, Trino or Presto with the client's
// text.
asio::awaitable<DatabaseConnection> connect_clickhouse(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_clickhouse(Runtime& runtime,
                                                            settings::ConnectionConfig config);
asio::awaitable<DatabaseConnection> connect_databend(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_databend(Runtime& runtime,
                                                          settings::ConnectionConfig config);
asio::awaitable<DatabaseConnection> connect_trino(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_trino(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<DatabaseConnection> connect_presto(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_presto(Runtime& runtime, settings::ConnectionConfig config);

// The one shape of every engine's statements, for ClickHousePtr, DatabendPtr, TrinoPtr and PrestoPtr. A
// transaction runs Databend's, Trino's and Presto's transaction statements around the texts (a failed text
// rolls back); ClickHouse has none, and runs the texts one after another. The replies are encoded from the
// rows as they arrive.
template <class P>
asio::awaitable<QueryResult> http_engine_query(P c, std::string sql);
template <class P>
asio::awaitable<RowList> http_engine_select(P c, std::string sql);
template <class P>
asio::awaitable<void> http_engine_execute(P c, std::string sql);
template <class P>
asio::awaitable<void> http_engine_transaction(P c, std::vector<std::string> sqls);
template <class P>
asio::awaitable<ByteBuffer> http_engine_query_reply(P c, std::string sql, std::shared_ptr<FirstRows> first);
template <class P>
asio::awaitable<ByteBuffer> http_engine_select_reply(P c, std::string sql);

// The names the callers use.
inline constexpr auto& clickhouse_query = http_engine_query<ClickHousePtr>;
inline constexpr auto& clickhouse_select = http_engine_select<ClickHousePtr>;
inline constexpr auto& clickhouse_execute = http_engine_execute<ClickHousePtr>;
inline constexpr auto& clickhouse_transaction = http_engine_transaction<ClickHousePtr>;
inline constexpr auto& clickhouse_query_reply = http_engine_query_reply<ClickHousePtr>;
inline constexpr auto& clickhouse_select_reply = http_engine_select_reply<ClickHousePtr>;
inline constexpr auto& databend_query = http_engine_query<DatabendPtr>;
inline constexpr auto& databend_select = http_engine_select<DatabendPtr>;
inline constexpr auto& databend_execute = http_engine_execute<DatabendPtr>;
inline constexpr auto& databend_transaction = http_engine_transaction<DatabendPtr>;
inline constexpr auto& databend_query_reply = http_engine_query_reply<DatabendPtr>;
inline constexpr auto& databend_select_reply = http_engine_select_reply<DatabendPtr>;
// For both TrinoPtr and PrestoPtr.
template <class P>
asio::awaitable<QueryResult> trino_family_query(P c, std::string sql) {
  return http_engine_query(std::move(c), std::move(sql));
}
template <class P>
asio::awaitable<RowList> trino_family_select(P c, std::string sql) {
  return http_engine_select(std::move(c), std::move(sql));
}
template <class P>
asio::awaitable<void> trino_family_execute(P c, std::string sql) {
  return http_engine_execute(std::move(c), std::move(sql));
}
template <class P>
asio::awaitable<void> trino_family_transaction(P c, std::vector<std::string> sqls) {
  return http_engine_transaction(std::move(c), std::move(sqls));
}
template <class P>
asio::awaitable<ByteBuffer> trino_family_query_reply(P c, std::string sql, std::shared_ptr<FirstRows> first) {
  return http_engine_query_reply(std::move(c), std::move(sql), std::move(first));
}
template <class P>
asio::awaitable<ByteBuffer> trino_family_select_reply(P c, std::string sql) {
  return http_engine_select_reply(std::move(c), std::move(sql));
}

}  // namespace qx::db
