#pragma once
// ClickHouse, Databend, Trino and Presto connections: the clients of engines/ behind the connection's async mutex,
// held for the whole of each client call (a transaction from its first statement to its last). ClickHouse
// runs every statement of a connection in one server session, which refuses a second statement while one
// runs; Databend, Trino and Presto rewrite their session headers from each reply.

#include <asio.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/result_names.h"
#include "result/first_rows.h"
#include "db/connection.h"
#include "result/value.h"
#include "engines/clickhouse/clickhouse_client.h"
#include "engines/databend/databend_client.h"
#include "engines/trino/trino_client.h"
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

// Connect and test rows. Client errors become DatabaseError ClickHouse, Trino or Presto with the client's text.
asio::awaitable<DatabaseConnection> connect_clickhouse(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_clickhouse(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<DatabaseConnection> connect_databend(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_databend(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<DatabaseConnection> connect_trino(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_trino(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<DatabaseConnection> connect_presto(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_presto(Runtime& runtime, settings::ConnectionConfig config);

asio::awaitable<QueryResult> clickhouse_query(ClickHousePtr c, std::string sql);
asio::awaitable<RowList> clickhouse_select(ClickHousePtr c, std::string sql);
asio::awaitable<void> clickhouse_execute(ClickHousePtr c, std::string sql);
asio::awaitable<void> clickhouse_transaction(ClickHousePtr c, std::vector<std::string> sqls);
// The sql_query and sql_select replies, the rows encoded while they arrive.
asio::awaitable<ByteBuffer> clickhouse_query_reply(ClickHousePtr c, std::string sql, std::shared_ptr<FirstRows> first = nullptr);
asio::awaitable<ByteBuffer> clickhouse_select_reply(ClickHousePtr c, std::string sql);

asio::awaitable<QueryResult> databend_query(DatabendPtr c, std::string sql);
asio::awaitable<RowList> databend_select(DatabendPtr c, std::string sql);
// The sql_query and sql_select replies, the rows encoded as the pages are read.
asio::awaitable<ByteBuffer> databend_query_reply(DatabendPtr c, std::string sql, std::shared_ptr<FirstRows> first = nullptr);
asio::awaitable<ByteBuffer> databend_select_reply(DatabendPtr c, std::string sql);
asio::awaitable<void> databend_execute(DatabendPtr c, std::string sql);
asio::awaitable<void> databend_transaction(DatabendPtr c, std::vector<std::string> sqls);

// For both TrinoPtr and PrestoPtr.
template <class P>
asio::awaitable<QueryResult> trino_family_query(P c, std::string sql);
template <class P>
asio::awaitable<RowList> trino_family_select(P c, std::string sql);
template <class P>
asio::awaitable<void> trino_family_execute(P c, std::string sql);
template <class P>
asio::awaitable<void> trino_family_transaction(P c, std::vector<std::string> sqls);
// The sql_query and sql_select replies, encoded from each reply's rows as they arrive.
template <class P>
asio::awaitable<ByteBuffer> trino_family_query_reply(P c, std::string sql, std::shared_ptr<FirstRows> first = nullptr);
template <class P>
asio::awaitable<ByteBuffer> trino_family_select_reply(P c, std::string sql);

}  // namespace qx::db
