#pragma once
// The program's side of the driver C interface: entry points looked up by name on every call, every text
// and value the driver hands back copied before it is released, and driver error texts turned into
// DriverError. These are blocking calls; the database core makes them off its io threads.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "database/value.h"
#include "drivers/driver_error.h"
#include "drivers/library.h"
#include "drivers/qx_driver.h"

namespace qx::drivers {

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
db::QueryResult driver_query(DriverConnection& c, std::string_view sql);
db::RowList driver_query_rows(DriverConnection& c, std::string_view sql);
void driver_execute(DriverConnection& c, std::string_view sql);
void driver_transaction(DriverConnection& c, const std::vector<std::string>& sqls);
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
db::QueryResult duckdb_query(const DuckDbDriverConnection& c, std::string_view sql);
void duckdb_execute(const DuckDbDriverConnection& c, std::string_view sql);

}  // namespace qx::drivers
