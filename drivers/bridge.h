#pragma once
// The program's side of the driver C interface: entry points looked up by name on every call, every text
// and value the driver hands back copied (into the row model or the encoded reply) before it is released,
// and driver error texts turned into DriverError. These are blocking calls; the database core makes them
// off its io threads.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/driver_cell.h"
#include "drivers/driver_error.h"
#include "drivers/library.h"
#include "drivers/qx_driver.h"
#include "result/value.h"

namespace qx::drivers {

// A block of rows: `rows` rows of the result's column count of values each, row by row.
struct RowBlock {
  const QxValue* cells = nullptr;
  std::size_t rows = 0;
};

// One query's result, read block by block: the driver's own blocks when it has them (qx_query_stream,
// qx_query_block), otherwise a row at a time (qx_query_stream, qx_query_step and qx_query_cell, or
// qx_query_value by index). A block and the bytes its values point to are valid until the next
// next_block(). Dropping it frees the driver's result.
class DriverRows {
 public:
  // Runs the query; throws DriverError (nothing is left allocated).
  DriverRows(const DriverLibrary& library, void* handle, std::string_view sql, TagTable table);
  DriverRows(const DriverRows&) = delete;
  DriverRows& operator=(const DriverRows&) = delete;

  const std::vector<result::Column>& columns() const { return columns_; }
  std::size_t column_count() const { return columns_.size(); }
  // The next rows; none at the end. Throws DriverError for a failure between rows.
  RowBlock next_block();
  DriverCell cell(const QxValue& v) const { return driver_cell(table_, v); }
  result::SqlValue value(const QxValue& v) const;  // a copy; invalid UTF-8 shown with replacement characters
  // After the last row: the meta's rows_affected, and the duration: the driver's own for DuckDB, the
  // bridge's since the query began for the SQLite family.
  std::uint64_t rows_affected() const;
  std::uint32_t duration() const;

 private:
  struct FreeResult {
    qx_free_query_fn fn;
    void operator()(void* result) const { fn(result); }
  };

  const DriverLibrary& library_;
  TagTable table_;
  std::chrono::steady_clock::time_point start_;
  qx_query_block_fn block_ = nullptr;  // null: a row at a time
  qx_query_step_fn step_ = nullptr;    // null too: by index
  qx_query_cell_fn cell_ = nullptr;
  qx_query_value_fn value_ = nullptr;
  qx_query_meta_fn meta_fn_ = nullptr;
  std::unique_ptr<void, FreeResult> result_;
  std::vector<result::Column> columns_;
  QxQueryMeta meta_{};              // streaming: read again at the end
  std::uint64_t row_ = 0;           // by index: the next row
  std::vector<QxValue> row_cells_;  // a row at a time: the current row
};

// Success when the driver left no text; otherwise its text (released with qx_free_error) as DriverError
// Driver, or the Library error when qx_free_error is missing.
void take_driver_error(const DriverLibrary& library, QxErrorText error);

// An open connection of the SQLite family (SQLCipher, libSQL, Turso). Every call holds its lock; a call
// that ends abnormally poisons it, and every later call fails with "Mutex error". The last copy closes it.
class DriverConnection {
 public:
  DriverConnection(DriverLibrary library, void* handle) : library_(std::move(library)), handle_(handle) {}
  ~DriverConnection();
  DriverConnection(const DriverConnection&) = delete;
  DriverConnection& operator=(const DriverConnection&) = delete;

  // Runs fn(library, handle) under the lock; throws DriverError Mutex when the lock is poisoned. A
  // DriverError is an answer and leaves the lock usable; any other exception poisons it.
  template <class Fn>
  auto locked(Fn&& fn) {
    std::lock_guard guard(mutex_);
    if (poisoned_) throw DriverError::mutex();
    try {
      return fn(library_, handle_);
    } catch (const DriverError&) {
      throw;
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  const DriverLibrary& library() const { return library_; }

 private:
  DriverLibrary library_;
  void* handle_;
  std::mutex mutex_;
  bool poisoned_ = false;
};

using SharedDriverConnection = std::shared_ptr<DriverConnection>;

// qx_connect of the SQLite family with the driver's open-options record.
SharedDriverConnection connect_driver(DriverLibrary library, const void* options);
// qx_execute_batch of a text that may hold several statements (the settings' initial SQL).
void driver_execute_batch(DriverConnection& c, std::string_view sql);
// The bridges of the SQLite family (sqlcipher_query, libsql_local_query, turso_local_query and their
// rows-only entries; turso_local_execute; turso_local_transaction).
result::QueryResult driver_query(DriverConnection& c, std::string_view sql);
result::RowList driver_query_rows(DriverConnection& c, std::string_view sql);
void driver_execute(DriverConnection& c, std::string_view sql);
void driver_transaction(DriverConnection& c, const std::vector<std::string>& sqls);
// Runs `sql` and hands its DriverRows to fn, under the connection's lock.
template <class Fn>
auto read_driver_query(DriverConnection& c, std::string_view sql, Fn&& fn) {
  return c.locked([&](const DriverLibrary& library, void* handle) {
    DriverRows rows(library, handle, sql, TagTable::SqliteFamily);
    return fn(rows);
  });
}
// qx_execute on a handle whose lock the caller holds (inside DriverConnection::locked).
void execute_on(const DriverLibrary& library, void* handle, std::string_view sql);

// An open DuckDB connection: no lock of ours (the driver serialises one connection's calls). Dropping it
// closes the connection, then releases the library.
struct DuckDbDriverConnection {
  DuckDbDriverConnection(DriverLibrary l, void* h) : library(std::move(l)), handle(h) {}
  ~DuckDbDriverConnection();
  DuckDbDriverConnection(const DuckDbDriverConnection&) = delete;
  DuckDbDriverConnection& operator=(const DuckDbDriverConnection&) = delete;
  DriverLibrary library;
  void* handle;
};

std::unique_ptr<DuckDbDriverConnection> duckdb_connect_driver(DriverLibrary library, std::string_view path,
                                                              bool readonly);
// A second connection to the same database (qx_clone).
std::unique_ptr<DuckDbDriverConnection> duckdb_clone(const DuckDbDriverConnection& c);
result::QueryResult duckdb_query(const DuckDbDriverConnection& c, std::string_view sql);
template <class Fn>
auto read_duckdb_query(const DuckDbDriverConnection& c, std::string_view sql, Fn&& fn) {
  DriverRows rows(c.library, c.handle, sql, TagTable::DuckDb);
  return fn(rows);
}
void duckdb_execute(const DuckDbDriverConnection& c, std::string_view sql);

}  // namespace qx::drivers
