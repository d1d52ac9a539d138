// Opening SQLCipher, DuckDB and local libSQL and Turso files: load the driver library (fetched and checked
// on first use), open the file through it, run the settings' initial SQL. Only a fully opened connection
// is handed out: a failed initial SQL closes the connection before its error is reported.

#include <mutex>

#include "db/blocking_job.h"
#include "db/drivers/connection.h"

namespace qx::db {
namespace {

using settings::ConnectionConfig;
using settings::ConnectionKind;

// Guards injected_settings, which set_driver_loader_settings writes and load reads, possibly from
// different threads.
std::mutex settings_mutex;
std::optional<drivers::LoaderSettings> injected_settings;

// Runs ahead of run_driver_job and so outside its error translation, which is why DriverError is
// turned into DatabaseError here too. Other exceptions pass through unchanged.
asio::awaitable<drivers::DriverLibrary> load(std::string name) {
  std::optional<drivers::LoaderSettings> settings;
  {
    // Held only for the copy and released before the coroutine first suspends. Kept across the
    // co_await, the mutex could be unlocked on a different thread and would block
    // set_driver_loader_settings for the whole load.
    std::lock_guard guard(settings_mutex);
    settings = injected_settings;
  }
  try {
    auto loading = settings ? drivers::load_driver_library(std::move(name), std::move(*settings))
                            : drivers::load_driver_library(std::move(name));
    // Awaited inside the try, because a failure of the load is thrown at this point; handing the
    // awaitable out instead would bypass the catch.
    co_return co_await std::move(loading);
  } catch (const drivers::DriverError& e) {
    throw DatabaseError(DatabaseErrorKind::Driver, e.what());
  }
}

// ---- SQLCipher ----

asio::awaitable<drivers::SharedDriverConnection> open_sqlcipher(Runtime& runtime,
                                                                settings::SqlCipherConfig record) {
  auto loading = load("sqlcipher");
  auto library = co_await std::move(loading);
  // The job owns the library and the record, since it may outlive the awaiting coroutine. The
  // options hold only pointers and lengths into the record's strings, which stay valid because the
  // record lives in the closure.
  auto open = [library, record = std::move(record)] {
    // The key goes to the driver only; no text the program shows is made from it.
    const QxSqlCipherOpenOptions options{record.path.data(), record.path.size(),
                                         record.readonly ? uint8_t{1} : uint8_t{0}, record.key.data(),
                                         record.key.size()};
    auto c = drivers::connect_driver(library, &options);
    if (record.initial) drivers::driver_execute_batch(*c, *record.initial);
    return c;
  };
  auto opening = run_driver_job(runtime, std::move(open));
  co_return co_await std::move(opening);
}

// ---- libSQL and Turso files ----

asio::awaitable<drivers::SharedDriverConnection> open_turso(Runtime& runtime, settings::TursoConfig record) {
  using Db = settings::TursoDatabaseConfig;
  // Checked before the load, so a remote record fails without a driver library being fetched for
  // it.
  if (std::holds_alternative<Db::Remote>(record.database.value)) {
    throw DatabaseError(DatabaseErrorKind::Turso, "Not a local Turso database");
  }
  // Read before the record is moved into the job below. With Remote ruled out, whatever is not
  // LibSQL is taken as Turso.
  const bool libsql = std::holds_alternative<Db::LibSQL>(record.database.value);
  auto loading = load(libsql ? "libsql" : "turso");
  auto library = co_await std::move(loading);
  auto open = [library, record = std::move(record)] {
    drivers::SharedDriverConnection c;
    if (const auto* file = std::get_if<Db::LibSQL>(&record.database.value)) {
      const QxLibSqlOpenOptions options{file->path.data(), file->path.size(),
                                        record.readonly ? uint8_t{1} : uint8_t{0}};
      c = drivers::connect_driver(library, &options);
    } else {
      const auto& turso = std::get<Db::Turso>(record.database.value);
      // The Turso driver takes no read-only flag.
      std::optional<QxTursoOpenEncryption> encryption;
      // The optional is declared outside this block because the open options keep its address; it
      // has to live until connect_driver returns. Without encryption that address is null.
      if (turso.encryption) {
        encryption = QxTursoOpenEncryption{turso.encryption->cipher.data(), turso.encryption->cipher.size(),
                                           turso.encryption->key.data(), turso.encryption->key.size()};
      }
      const QxTursoOpenOptions options{turso.path.data(), turso.path.size(),
                                       encryption ? &*encryption : nullptr};
      c = drivers::connect_driver(library, &options);
    }
    // Runs for both engines, in the same job as the open, so no other caller can reach the
    // connection before the initial SQL is done.
    if (record.initial) drivers::driver_execute_batch(*c, *record.initial);
    return c;
  };
  auto opening = run_driver_job(runtime, std::move(open));
  co_return co_await std::move(opening);
}

// ---- DuckDB ----

asio::awaitable<std::shared_ptr<drivers::DuckDbDriverConnection>> open_duckdb(Runtime& runtime,
                                                                              settings::DuckDbConfig record) {
  auto loading = load("duckdb");
  auto library = co_await std::move(loading);
  auto open = [library, record = std::move(record)] {
    // DuckDB has its own connection type and connect call, so it takes the path and read-only flag
    // directly rather than an options struct.
    std::shared_ptr<drivers::DuckDbDriverConnection> c =
        drivers::duckdb_connect_driver(library, record.path, record.readonly);
    if (record.initial) drivers::duckdb_execute(*c, *record.initial);
    return c;
  };
  auto opening = run_driver_job(runtime, std::move(open));
  co_return co_await std::move(opening);
}

// The payload C over the driver connection `opening` gives.
template <class C, class Driver>
asio::awaitable<std::shared_ptr<C>> opened(Runtime& runtime, asio::awaitable<Driver> opening) {
  // If opening throws, no payload is made. The payload keeps a reference to the runtime, which
  // must therefore outlive it.
  auto driver = co_await std::move(opening);
  co_return std::make_shared<C>(runtime, std::move(driver));
}

// A test: `probe` run on the opened driver connection, which the payload closes when the test ends.
template <class C, class Driver, class Probe>
asio::awaitable<std::optional<std::string>> probed(Runtime& runtime, asio::awaitable<Driver> opening,
                                                   Probe probe) {
  auto making = opened<C>(runtime, std::move(opening));
  auto c = co_await std::move(making);
  // The job holds its own copy of the driver pointer, so the driver connection stays alive while
  // the probe runs even if this coroutine and its payload are gone.
  auto probing = run_driver_job(runtime, [d = c->driver, probe] { return probe(*d); });
  // A probe that returns a plain string has it converted to the optional here.
  co_return co_await std::move(probing);
}

// Takes the pointer by reference so that the payload's own member is handed on, not a copy beside
// it.
template <class T>
void close_elsewhere(Runtime& runtime, std::shared_ptr<T>& driver) {
  close_off_io_threads(runtime, driver);
}

}  // namespace

// Runs when the last copy of the payload goes. Jobs copy the driver pointer, not the payload, so
// one still running keeps the driver connection open past this point.
SqlCipherConnection::~SqlCipherConnection() {
  close_elsewhere(runtime, driver);
}
TursoConnection::~TursoConnection() {
  close_elsewhere(runtime, driver);
}
DuckDbConnection::~DuckDbConnection() {
  close_elsewhere(runtime, driver);
}

// Affects loads that start afterwards; one already under way works from its own copy. Passing
// nullopt goes back to the default settings.
void set_driver_loader_settings(std::optional<drivers::LoaderSettings> settings) {
  std::lock_guard guard(settings_mutex);
  injected_settings = std::move(settings);
}

// The record is moved into the opening coroutine, which starts only when awaited, so a failure to
// load or open is thrown from the co_await.
asio::awaitable<DatabaseConnection> connect_sqlcipher(Runtime& runtime, ConnectionConfig config) {
  auto opening = opened<SqlCipherConnection>(
      runtime, open_sqlcipher(runtime, std::move(config).get<ConnectionKind::SQLCipher>()));
  co_return DatabaseConnection(co_await std::move(opening));
}

asio::awaitable<std::optional<std::string>> test_sqlcipher(Runtime& runtime, ConnectionConfig config) {
  auto probe = [](drivers::DriverConnection& d) {
    // SQLCipher does not verify the key on opening. Preparing this statement reads the schema, so
    // a wrong key fails here, while LIMIT 0 keeps rows from being returned.
    drivers::driver_query_rows(d, "SELECT * FROM sqlite_master LIMIT 0;");
    std::string sqlite = take_first_string(drivers::driver_query_rows(d, "SELECT sqlite_version();"));
    std::string cipher = take_first_string(drivers::driver_query_rows(d, "PRAGMA cipher_version;"));
    return "SQLite: " + sqlite + "\nSQLCipher: " + cipher;
  };
  auto testing = probed<SqlCipherConnection>(
      runtime, open_sqlcipher(runtime, std::move(config).get<ConnectionKind::SQLCipher>()), probe);
  co_return co_await std::move(testing);
}

// A remote record is refused by open_turso, and the error surfaces at the co_await.
asio::awaitable<DatabaseConnection> connect_turso_local(Runtime& runtime, ConnectionConfig config) {
  auto opening =
      opened<TursoConnection>(runtime, open_turso(runtime, std::move(config).get<ConnectionKind::Turso>()));
  co_return DatabaseConnection(co_await std::move(opening));
}

asio::awaitable<std::optional<std::string>> test_turso_local(Runtime& runtime, ConnectionConfig config) {
  auto record = std::move(config).get<ConnectionKind::Turso>();
  // Taken before the record is moved into open_turso, and captured by value because the probe runs
  // later on the blocking pool.
  const bool turso = std::holds_alternative<settings::TursoDatabaseConfig::Turso>(record.database.value);
  auto probe = [turso](drivers::DriverConnection& d) -> std::optional<std::string> {
    drivers::driver_query_rows(d, "SELECT * FROM sqlite_master LIMIT 0;");
    // A libSQL file passes the test with no text: turso is false, so the result is nullopt once
    // the schema query has succeeded. A Turso file goes on to report its version.
    if (!turso) return std::nullopt;
    return take_first_string(
        drivers::driver_query_rows(d, "SELECT concat('Turso version: ', turso_version());"));
  };
  auto testing = probed<TursoConnection>(runtime, open_turso(runtime, std::move(record)), probe);
  co_return co_await std::move(testing);
}

asio::awaitable<DatabaseConnection> connect_duckdb(Runtime& runtime, ConnectionConfig config) {
  auto opening = opened<DuckDbConnection>(
      runtime, open_duckdb(runtime, std::move(config).get<ConnectionKind::DuckDB>()));
  co_return DatabaseConnection(co_await std::move(opening));
}

asio::awaitable<std::optional<std::string>> test_duckdb(Runtime& runtime, ConnectionConfig config) {
  auto probe = [](drivers::DuckDbDriverConnection& d) {
    // One query serves as both the check and the reply: the label and version are joined in SQL,
    // leaving a single string to take from the rows.
    return take_first_string(drivers::duckdb_query(d, "SELECT concat('DuckDB version: ', version());").rows);
  };
  auto testing = probed<DuckDbConnection>(
      runtime, open_duckdb(runtime, std::move(config).get<ConnectionKind::DuckDB>()), probe);
  co_return co_await std::move(testing);
}

}  // namespace qx::db
