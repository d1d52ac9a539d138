#pragma once
// PostgreSQL, CockroachDB and QuestDB connections: the wire client of pg/ behind an async mutex. The
// mutex covers one wire exchange; decoding and encoding run after it is released.

#include <asio.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/adapter.h"
#include "db/counted_transaction.h"
#include "db/result_names.h"
#include "pg/config.h"
#include "pg/connection.h"
#include "pg/decode.h"
#include "result/encode.h"
#include "result/value.h"
#include "settings/config.h"
#include "support/async_mutex.h"

namespace qx::db {

struct PostgresConnection {
  explicit PostgresConnection(std::unique_ptr<pg::PgConnection> connection) : client(std::move(connection)) {}

  AsyncMutex mutex;
  std::unique_ptr<pg::PgConnection> client;
};
using PostgresPtr = std::shared_ptr<PostgresConnection>;

// The client settings of a PostgreSQL, CockroachDB or QuestDB record, host and port as
// settings::server_endpoint resolves them. Only the certificate texts can fail, before any network traffic:
// DatabaseError Postgres with "TLS error: invalid root certificate, {reason}" or "... invalid client
// certificate, ...".
pg::PgConfig postgres_pg_config(const settings::ConnectionConfig& config);

asio::awaitable<PostgresPtr> postgres_open(pg::PgConfig config);
// Opens its own connection, reads "SELECT version();" and closes it again.
asio::awaitable<std::string> postgres_version(pg::PgConfig config);

template <>
struct Adapter<PostgresConnection> {
  static asio::awaitable<QueryResult> query(PostgresPtr c, std::string sql);
  static asio::awaitable<RowList> select(PostgresPtr c, std::string sql);
  static asio::awaitable<void> execute(PostgresPtr c, std::string sql);
  // One simple query, which the server runs as one implicit transaction; inside a transaction the session
  // has open, under a savepoint (apply_texts). On a read-only session, which runs one statement per text, as
  // counted_transaction without counts.
  static asio::awaitable<void> transaction(PostgresPtr c, std::vector<std::string> sqls);
  // BEGIN (or the savepoint) and each text with its count held to the one expected, sent together and their
  // counts read before COMMIT, or ROLLBACK at the first that differs or fails. Texts of several statements
  // (as the PostgreSQL dialect splits them) go one simple query each instead. Refused before anything is sent
  // in a failed transaction.
  static asio::awaitable<CountedOutcome> counted_transaction(PostgresPtr c, std::vector<std::string> sqls,
                                                             ExpectedCounts expected);
  // The reply documents encoded straight from the received rows, without the intermediate row model.
  static asio::awaitable<ByteBuffer> query_reply(PostgresPtr c, std::string sql,
                                                 std::shared_ptr<FirstRows> first = nullptr);
  static asio::awaitable<ByteBuffer> select_reply(PostgresPtr c, std::string sql);
  // On a second connection opened with the stored one's settings.
  static asio::awaitable<void> batch_insert(PostgresPtr c, SharedChunks chunks);
};
using PostgresAdapter = Adapter<PostgresConnection>;

// The client's answer to one text, with the time the exchange took (the wait for the lock left out).
struct PostgresReply {
  std::vector<pg::PgStatementResult> results;
  std::uint32_t duration = 0;

  pg::PgRows* first_rows();  // the rows shown; later result sets are dropped
  const pg::PgRows* first_rows() const;
  std::uint64_t rows_affected() const;  // the sum of every statement's count
  std::vector<Column> columns() const;  // of first_rows()
};

// A decoded value in the engine-neutral shape (bytes become SqlBytes).
SqlValue to_sql(pg::PgValue value);

// One wire exchange under the connection's lock. Throws DatabaseError Postgres.
// With a sink, the first statement's rows go to it while they arrive (see pg::PgRowSink).
asio::awaitable<PostgresReply> postgres_wire_exchange(PostgresConnection& c, std::string_view sql,
                                                      pg::PgRowSink* sink = nullptr);

// The one query text a transaction sends: the statements in order, each not already ending in ";" followed
// by ";\n", so that two statements never run together into one.
std::string postgres_transaction_text(const std::vector<std::string>& sqls);

}  // namespace qx::db
