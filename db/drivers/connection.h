#pragma once
// SQLCipher, DuckDB and local libSQL and Turso files: engines in driver libraries (drivers/). The SQLite
// family's connections keep the driver connection's own lock; DuckDB connections have none of ours. Driver
// calls block, so they run on the runtime's blocking pool; a failure is DatabaseError Driver with the
// driver's or the loader's text.

#include <asio.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/adapter.h"
#include "db/connection.h"
#include "db/counted_transaction.h"
#include "db/drivers/turso_connection.h"
#include "db/result_names.h"
#include "drivers/bridge.h"
#include "drivers/loader.h"
#include "result/encode.h"
#include "result/error.h"
#include "result/value.h"
#include "settings/config.h"
#include "support/byte_buffer.h"
#include "support/runtime.h"

namespace qx::db {

struct SqlCipherConnection {
  SqlCipherConnection(Runtime& rt, drivers::SharedDriverConnection d) : runtime(rt), driver(std::move(d)) {}
  ~SqlCipherConnection();  // on an io thread the close goes to the blocking pool
  Runtime& runtime;
  drivers::SharedDriverConnection driver;
};
using SqlCipherPtr = std::shared_ptr<SqlCipherConnection>;

struct DuckDbConnection {
  DuckDbConnection(Runtime& rt, std::shared_ptr<drivers::DuckDbDriverConnection> d)
      : runtime(rt), driver(std::move(d)) {}
  ~DuckDbConnection();
  Runtime& runtime;
  std::shared_ptr<drivers::DuckDbDriverConnection> driver;
};
using DuckDbPtr = std::shared_ptr<DuckDbConnection>;

// Where the driver libraries come from; tests put their own origin, folder and manifest here. Unset: the
// program's (drivers::default_loader_settings, read at each load).
void set_driver_loader_settings(std::optional<drivers::LoaderSettings> settings);

// Connect and test rows.
asio::awaitable<DatabaseConnection> connect_sqlcipher(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_sqlcipher(Runtime& runtime,
                                                           settings::ConnectionConfig config);
asio::awaitable<DatabaseConnection> connect_duckdb(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_duckdb(Runtime& runtime, settings::ConnectionConfig config);
// A local libSQL or Turso file; connect_turso and test_turso choose between these and the remote rows.
asio::awaitable<DatabaseConnection> connect_turso_local(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_turso_local(Runtime& runtime,
                                                             settings::ConnectionConfig config);

// The SQLite family of driver libraries (SQLCipher, local libSQL and Turso files), on the stored driver
// connection.
asio::awaitable<QueryResult> driver_family_query(Runtime& runtime, drivers::SharedDriverConnection c,
                                                 std::string sql);
asio::awaitable<RowList> driver_family_select(Runtime& runtime, drivers::SharedDriverConnection c,
                                              std::string sql);
asio::awaitable<void> driver_family_execute(Runtime& runtime, drivers::SharedDriverConnection c,
                                            std::string sql);
asio::awaitable<void> driver_family_transaction(Runtime& runtime, drivers::SharedDriverConnection c,
                                                std::vector<std::string> sqls);
// The same under one hold of the lock, each text's count (the engine's changes()) held to its own.
asio::awaitable<std::optional<CountMismatch>> driver_family_counted_transaction(
    Runtime& runtime, drivers::SharedDriverConnection c, std::vector<std::string> sqls,
    ExpectedCounts expected);
// The sql_query and sql_select replies, encoded as the driver's rows are read.
asio::awaitable<ByteBuffer> driver_family_query_reply(Runtime& runtime, drivers::SharedDriverConnection c,
                                                      std::string sql, std::shared_ptr<FirstRows> first);
asio::awaitable<ByteBuffer> driver_family_select_reply(Runtime& runtime, drivers::SharedDriverConnection c,
                                                       std::string sql);
// In commit groups under savepoints.
asio::awaitable<void> driver_family_batch_insert(Runtime& runtime, drivers::SharedDriverConnection c,
                                                 SharedChunks chunks);

// The SQLite family's adapter, for any payload with the `runtime` and `driver` it runs on.
template <class C>
struct SqliteDriverAdapter {
  using Ptr = std::shared_ptr<C>;
  static asio::awaitable<QueryResult> query(const Ptr& c, std::string sql) {
    return driver_family_query(c->runtime, c->driver, std::move(sql));
  }
  static asio::awaitable<RowList> select(const Ptr& c, std::string sql) {
    return driver_family_select(c->runtime, c->driver, std::move(sql));
  }
  static asio::awaitable<void> execute(const Ptr& c, std::string sql) {
    return driver_family_execute(c->runtime, c->driver, std::move(sql));
  }
  static asio::awaitable<void> transaction(const Ptr& c, std::vector<std::string> sqls) {
    return driver_family_transaction(c->runtime, c->driver, std::move(sqls));
  }
  static asio::awaitable<std::optional<CountMismatch>> counted_transaction(const Ptr& c,
                                                                           std::vector<std::string> sqls,
                                                                           ExpectedCounts expected) {
    return driver_family_counted_transaction(c->runtime, c->driver, std::move(sqls), std::move(expected));
  }
  static asio::awaitable<ByteBuffer> query_reply(const Ptr& c, std::string sql,
                                                 std::shared_ptr<FirstRows> first = nullptr) {
    return driver_family_query_reply(c->runtime, c->driver, std::move(sql), std::move(first));
  }
  static asio::awaitable<ByteBuffer> select_reply(const Ptr& c, std::string sql) {
    return driver_family_select_reply(c->runtime, c->driver, std::move(sql));
  }
  static asio::awaitable<void> batch_insert(const Ptr& c, SharedChunks chunks) {
    return driver_family_batch_insert(c->runtime, c->driver, std::move(chunks));
  }
};

template <>
struct Adapter<SqlCipherConnection> : SqliteDriverAdapter<SqlCipherConnection> {};

template <>
struct Adapter<DuckDbConnection> {
  static asio::awaitable<QueryResult> query(DuckDbPtr c, std::string sql);
  static asio::awaitable<RowList> select(DuckDbPtr c, std::string sql);
  static asio::awaitable<void> execute(DuckDbPtr c, std::string sql);
  // "BEGIN TRANSACTION;", each text, "COMMIT;"; "ROLLBACK;" after the first failing text, whose error is
  // reported unless the rollback fails too.
  static asio::awaitable<void> transaction(DuckDbPtr c, std::vector<std::string> sqls);
  // The same with each text's count (rows changed) held to its own; a mismatch rolls back.
  static asio::awaitable<std::optional<CountMismatch>> counted_transaction(DuckDbPtr c,
                                                                           std::vector<std::string> sqls,
                                                                           ExpectedCounts expected);
  // The sql_query and sql_select replies, encoded as the driver's rows are read.
  static asio::awaitable<ByteBuffer> query_reply(DuckDbPtr c, std::string sql,
                                                 std::shared_ptr<FirstRows> first = nullptr);
  static asio::awaitable<ByteBuffer> select_reply(DuckDbPtr c, std::string sql);
  // On a second connection (qx_clone), closed when the insert ends.
  static asio::awaitable<void> batch_insert(DuckDbPtr c, SharedChunks chunks);
};
using DuckDbAdapter = Adapter<DuckDbConnection>;

// Runs fn() on the blocking pool; a DriverError becomes DatabaseError Driver, anything else BlockingTask.
// fn must own what it uses: it runs to its end even when the awaiting task is abandoned.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_driver_job(Runtime& runtime, F fn) {
  auto job = [fn = std::move(fn)]() mutable {
    try {
      return fn();
    } catch (const drivers::DriverError& e) {
      throw DatabaseError(DatabaseErrorKind::Driver, e.what());
    } catch (const DatabaseError&) {
      throw;
    } catch (...) {
      throw DatabaseError::wrap_current(DatabaseErrorKind::BlockingTask);
    }
  };
  auto task = runtime.run_blocking(std::move(job));
  co_return co_await std::move(task);
}

}  // namespace qx::db
