#pragma once
// A Turso connection: a local libSQL or Turso file through its driver library, or a remote database through
// the HTTP client. Exactly one of `driver` and `remote` is set; its adapter chooses by `remote`.

#include <asio.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/adapter.h"
#include "db/connection.h"
#include "db/counted_transaction.h"
#include "drivers/bridge.h"
#include "services/turso-remote/turso_remote_client.h"
#include "settings/config.h"
#include "support/runtime.h"

namespace qx::db {

struct TursoConnection {
  TursoConnection(Runtime& rt, drivers::SharedDriverConnection d) : runtime(rt), driver(std::move(d)) {}
  TursoConnection(Runtime& rt, services::TursoRemoteClient c) : runtime(rt), remote(std::move(c)) {}
  ~TursoConnection();  // a local file's close goes to the blocking pool when dropped on an io thread
  Runtime& runtime;
  drivers::SharedDriverConnection driver;
  std::optional<services::TursoRemoteClient> remote;
};
using TursoPtr = std::shared_ptr<TursoConnection>;

// Connect and test rows: a remote database through the HTTP client, a file through its driver library.
asio::awaitable<DatabaseConnection> connect_turso(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_turso(Runtime& runtime, settings::ConnectionConfig config);

// The remote form through the SQL services' adapter, a file through the driver libraries' SQLite family.
template <>
struct Adapter<TursoConnection> {
  static asio::awaitable<QueryResult> query(TursoPtr c, std::string sql);
  static asio::awaitable<RowList> select(TursoPtr c, std::string sql);
  static asio::awaitable<void> execute(TursoPtr c, std::string sql);
  static asio::awaitable<void> transaction(TursoPtr c, std::vector<std::string> sqls);
  // A file counts each text's rows inside its transaction; a remote database runs the set as one request
  // whose counts come only after it is committed.
  static bool counts_checked(const TursoPtr& c) { return !c->remote; }
  static asio::awaitable<std::optional<CountMismatch>> counted_transaction(TursoPtr c,
                                                                           std::vector<std::string> sqls,
                                                                           ExpectedCounts expected);
  static asio::awaitable<ByteBuffer> query_reply(TursoPtr c, std::string sql,
                                                 std::shared_ptr<FirstRows> first = nullptr);
  static asio::awaitable<ByteBuffer> select_reply(TursoPtr c, std::string sql);
  static asio::awaitable<void> batch_insert(TursoPtr c, SharedChunks chunks);
};

}  // namespace qx::db
