#pragma once
// Kestrune connections: one protocol client behind an async mutex held for each whole exchange, the
// settings kept for reconnecting, and a flag that lets only one reconnect run at a time. After a failure
// that leaves the stream unusable (a lost connection, or a reply left part-read) a background task opens
// a new client in its place; the failed request is not repeated. Releasing the last copy sends the close
// request from a task.

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/adapter.h"
#include "db/connection.h"
#include "db/counted_transaction.h"
#include "db/result_names.h"
#include "kestrune/client.h"
#include "result/encode.h"
#include "result/value.h"
#include "settings/config.h"
#include "support/async_mutex.h"
#include "support/runtime.h"

namespace qx::db {

// Connecting and the handshake each give up after this; a request waits as long as the server takes.
inline constexpr std::chrono::seconds kKestruneConnectTimeout{30};

struct KestruneClientSlot {
  AsyncMutex mutex;
  std::unique_ptr<kestrune::KestruneClient> client;  // replaced in place by a reconnect
};

struct KestruneConnection {
  KestruneConnection(Runtime& runtime, settings::KestruneConfig config,
                     std::unique_ptr<kestrune::KestruneClient> client,
                     std::chrono::steady_clock::duration connect_timeout = kKestruneConnectTimeout);
  // Sends the close request from a task when released on an io thread; elsewhere just closes the stream.
  ~KestruneConnection();
  KestruneConnection(const KestruneConnection&) = delete;
  KestruneConnection& operator=(const KestruneConnection&) = delete;

  Runtime& runtime;
  const std::shared_ptr<const settings::KestruneConfig> config;
  const std::shared_ptr<KestruneClientSlot> client;
  const std::shared_ptr<std::atomic<bool>> reconnecting;
  const std::chrono::steady_clock::duration connect_timeout;
};
using KestrunePtr = std::shared_ptr<KestruneConnection>;

// Transport (TCP, or an SSH channel with a proxy), handshake, then `initial` when present (also when empty).
// Throws DatabaseError: Io for the TCP connect ("timed out" past the limit), Proxy for the tunnel, Kestrune
// for the handshake and the initial text.
asio::awaitable<std::unique_ptr<kestrune::KestruneClient>> kestrune_connect(
    Runtime& runtime, const settings::KestruneConfig& config,
    std::chrono::steady_clock::duration limit = kKestruneConnectTimeout);

asio::awaitable<KestrunePtr> kestrune_open(
    Runtime& runtime, settings::KestruneConfig config,
    std::chrono::steady_clock::duration limit = kKestruneConnectTimeout);

// One query exchange under the lock, with the reconnect rule; with a sink the values go to it.
asio::awaitable<kestrune::KestruneResultSet> kestrune_query_locked(KestrunePtr c, std::string sql,
                                                                   kestrune::ResultSink* sink = nullptr);

// Each throws DatabaseError Kestrune (the protocol's text unchanged).
template <>
struct Adapter<KestruneConnection> {
  static asio::awaitable<QueryResult> query(KestrunePtr c, std::string sql);
  static asio::awaitable<RowList> select(KestrunePtr c, std::string sql);
  static asio::awaitable<void> execute(KestrunePtr c, std::string sql);
  // One batch request holding every text, in order; nothing added around them.
  static asio::awaitable<void> transaction(KestrunePtr c, std::vector<std::string> sqls);
  // BEGIN, each text as a query whose reply carries the rows it changed, then COMMIT, or ROLLBACK at the
  // first count that is not the one expected or a failure; all under one hold of the lock.
  static asio::awaitable<std::optional<CountMismatch>> counted_transaction(KestrunePtr c,
                                                                           std::vector<std::string> sqls,
                                                                           ExpectedCounts expected);
  // The sql_query and sql_select replies, encoded while the values are read.
  static asio::awaitable<ByteBuffer> query_reply(KestrunePtr c, std::string sql,
                                                 std::shared_ptr<FirstRows> first = nullptr);
  static asio::awaitable<ByteBuffer> select_reply(KestrunePtr c, std::string sql);
  // On the stored connection, statement by statement.
  static asio::awaitable<void> batch_insert(KestrunePtr c, SharedChunks chunks);
};
using KestruneAdapter = Adapter<KestruneConnection>;

// The connect and test rows of the core's tables.
asio::awaitable<DatabaseConnection> connect_kestrune(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_kestrune(Runtime& runtime,
                                                          settings::ConnectionConfig config);

}  // namespace qx::db
