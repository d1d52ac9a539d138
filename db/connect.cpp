#include "db/connect.h"

#include <array>

#include "db/adapters.h"
#include "db/drivers/connection.h"
#include "db/engines/bigquery.h"
#include "db/engines/databricks.h"
#include "db/engines/http_engines.h"
#include "db/kestrune/kestrune.h"
#include "db/kv.h"
#include "db/mssql/mssql.h"
#include "db/mysql/connection.h"
#include "db/postgres/connect.h"
#include "db/result_names.h"
#include "db/services/http_services.h"
#include "db/sqlite/connection.h"
#include "result/error.h"

namespace qx::db {
namespace {

using settings::ConnectionConfig;
using settings::ConnectionKind;

using ConnectFn = asio::awaitable<DatabaseConnection> (*)(Runtime&, ConnectionConfig);
using TestFn = asio::awaitable<std::optional<std::string>> (*)(Runtime&, ConnectionConfig);

// ---- SQLite ----

asio::awaitable<std::shared_ptr<SqliteConnection>> open_sqlite(Runtime& runtime, ConnectionConfig config,
                                                               sqlite::Create create) {
  auto record = std::move(config).get<ConnectionKind::SQLite>();
  auto opening =
      sqlite_open(runtime, std::move(record.path), record.readonly, std::move(record.initial), create);
  co_return co_await std::move(opening);
}

asio::awaitable<DatabaseConnection> connect_sqlite(Runtime& runtime, ConnectionConfig config) {
  auto opening = open_sqlite(runtime, std::move(config), sqlite::Create::Yes);
  co_return DatabaseConnection(co_await std::move(opening));
}

// A test only looks: a file that does not exist is reported, not made (connecting makes it).
asio::awaitable<std::optional<std::string>> test_sqlite(Runtime& runtime, ConnectionConfig config) {
  auto opening = open_sqlite(runtime, std::move(config), sqlite::Create::No);
  auto c = co_await std::move(opening);
  auto check = SqliteAdapter::select(c, "SELECT * FROM sqlite_master LIMIT 0;");
  co_await std::move(check);
  auto version = SqliteAdapter::select(c, "SELECT concat('SQLite version: ', sqlite_version());");
  co_return take_first_string(co_await std::move(version));
}

// ---- MySQL, MariaDB, Manticore Search ----

asio::awaitable<DatabaseConnection> as_connection(asio::awaitable<std::shared_ptr<MySqlConnection>> opening) {
  co_return DatabaseConnection(co_await std::move(opening));
}

asio::awaitable<DatabaseConnection> connect_mysql(Runtime& runtime, ConnectionConfig config) {
  return as_connection(mysql_open(runtime, mysql_record(std::move(config)), false));
}

asio::awaitable<std::optional<std::string>> test_mysql(Runtime& runtime, ConnectionConfig config) {
  auto version = mysql_version(runtime, mysql_record(std::move(config)));
  co_return co_await std::move(version);
}

asio::awaitable<std::shared_ptr<MySqlConnection>> open_manticore(Runtime& runtime, ConnectionConfig config) {
  const bool read_only = config.get<ConnectionKind::ManticoreSearch>().readonly;
  return mysql_open(runtime, mysql_record(std::move(config)), true, read_only);
}

asio::awaitable<DatabaseConnection> connect_manticore(Runtime& runtime, ConnectionConfig config) {
  return as_connection(open_manticore(runtime, std::move(config)));
}

asio::awaitable<std::optional<std::string>> test_manticore(Runtime& runtime, ConnectionConfig config) {
  auto opening = open_manticore(runtime, std::move(config));
  auto c = co_await std::move(opening);
  auto version = MySqlAdapter::select(std::move(c), "SELECT CONCAT('Version: ', VERSION());");
  co_return take_first_string(co_await std::move(version));
}

// ---- SQL Server ----

asio::awaitable<DatabaseConnection> connect_mssql(Runtime&, ConnectionConfig config) {
  auto client = mssql_client_config(std::move(config).get<ConnectionKind::MSSQL>());
  auto connecting = mssql_connect(std::move(client.settings), std::move(client.initial));
  co_return DatabaseConnection(co_await std::move(connecting));
}

asio::awaitable<std::optional<std::string>> test_mssql(Runtime&, ConnectionConfig config) {
  auto client = mssql_client_config(std::move(config).get<ConnectionKind::MSSQL>());
  auto version = mssql_version(std::move(client.settings), std::move(client.initial));
  co_return co_await std::move(version);
}

// ---- The table: how each kind connects, tests and is kept read-only, and whether an apply's counts are
// checked; a row per kind in kind order.

struct KindRow {
  ConnectionKind kind;
  ConnectFn connect;
  TestFn test;
  ReadOnlyWay read_only;
  CountCheck counts;
};

constexpr ReadOnlyWay kServerMode = ReadOnlyWay::ServerMode;
constexpr ReadOnlyWay kOpened = ReadOnlyWay::OpenedReadOnly;
constexpr ReadOnlyWay kTextCheck = ReadOnlyWay::TextCheckOnly;

constexpr CountCheck kChecked = CountCheck::Checked;
constexpr CountCheck kByConnection = CountCheck::ByConnection;
constexpr CountCheck kUnchecked = CountCheck::Unchecked;

}  // namespace

// A row of kKinds whose count column disagrees with its payload's adapter calls one of these while the table
// is built: not constexpr, so the build fails naming the column's fault and, in the row's expansion, the
// kind. (Outside the unnamed namespace, as nothing defines them.)
namespace count_column {
void says_checked_but_the_adapter_has_no_counted_transaction();
void says_unchecked_but_the_adapter_has_counted_transaction();
void says_checked_but_the_adapter_decides_by_connection();
void says_by_connection_but_the_adapter_has_no_counts_checked();
}  // namespace count_column

namespace {

// A row of kind whose connections hold payload C.
template <class C>
consteval KindRow row(ConnectionKind kind, ConnectFn connect, TestFn test, ReadOnlyWay read_only,
                      CountCheck counts) {
  if (counts != kUnchecked && !CountsInTransaction<C>)
    count_column::says_checked_but_the_adapter_has_no_counted_transaction();
  if (counts == kUnchecked && CountsInTransaction<C>)
    count_column::says_unchecked_but_the_adapter_has_counted_transaction();
  if (counts == kChecked && CountsByConnection<C>)
    count_column::says_checked_but_the_adapter_decides_by_connection();
  if (counts == kByConnection && !CountsByConnection<C>)
    count_column::says_by_connection_but_the_adapter_has_no_counts_checked();
  return {kind, connect, test, read_only, counts};
}

template <class A>
struct PayloadOf;
template <template <class> class Family, class C>
struct PayloadOf<Family<C>> {
  using type = C;
};

// An HTTP engine's or SQL service's row: its adapter's connect and test, made from its traits.
template <class A>
consteval KindRow traits_row(ConnectionKind kind, ReadOnlyWay read_only, CountCheck counts) {
  return row<typename PayloadOf<A>::type>(kind, A::connect, A::test, read_only, counts);
}

constexpr std::array<KindRow, settings::kConnectionKindCount> kKinds = {{
    row<SqliteConnection>(ConnectionKind::SQLite, connect_sqlite, test_sqlite, kOpened, kChecked),
    row<SqlCipherConnection>(ConnectionKind::SQLCipher, connect_sqlcipher, test_sqlcipher, kOpened, kChecked),
    row<PostgresConnection>(ConnectionKind::PostgreSQL, connect_postgres, test_postgres, kServerMode,
                            kChecked),
    row<PostgresConnection>(ConnectionKind::CockroachDB, connect_postgres, test_postgres, kServerMode,
                            kChecked),
    row<PostgresConnection>(ConnectionKind::QuestDB, connect_postgres, test_postgres, kTextCheck, kChecked),
    row<MySqlConnection>(ConnectionKind::MySQL, connect_mysql, test_mysql, kServerMode, kChecked),
    row<MySqlConnection>(ConnectionKind::MariaDB, connect_mysql, test_mysql, kServerMode, kChecked),
    row<MySqlConnection>(ConnectionKind::ManticoreSearch, connect_manticore, test_manticore, kServerMode,
                         kChecked),
    row<MsSqlConnection>(ConnectionKind::MSSQL, connect_mssql, test_mssql, kTextCheck, kChecked),
    // No transaction to roll back.
    traits_row<HttpEngineAdapter<ClickHouseConnection>>(ConnectionKind::ClickHouse, kServerMode, kUnchecked),
    traits_row<HttpEngineAdapter<DatabendConnection>>(ConnectionKind::Databend, kTextCheck, kChecked),
    // No transaction to roll back: each statement is a job of its own.
    row<BigQueryConnection>(ConnectionKind::BigQuery, connect_bigquery, test_bigquery, kTextCheck,
                            kUnchecked),
    traits_row<HttpEngineAdapter<TrinoConnection>>(ConnectionKind::Trino, kTextCheck, kChecked),
    traits_row<HttpEngineAdapter<PrestoConnection>>(ConnectionKind::Presto, kTextCheck, kChecked),
    row<DatabricksConnection>(ConnectionKind::Databricks, connect_databricks, test_databricks, kTextCheck,
                              kChecked),
    row<DuckDbConnection>(ConnectionKind::DuckDB, connect_duckdb, test_duckdb, kOpened, kChecked),
    // Files count; a remote database runs the set as one request, counted only once it is committed.
    row<TursoConnection>(ConnectionKind::Turso, connect_turso, test_turso, kTextCheck, kByConnection),
    // One request, counted only once it is committed.
    traits_row<ServiceAdapter<RqliteConnection>>(ConnectionKind::Rqlite, kTextCheck, kUnchecked),
    row<KestruneConnection>(ConnectionKind::Kestrune, connect_kestrune, test_kestrune, kOpened, kChecked),
    // D1: no transaction to roll back. Workers Analytics Engine and R2 SQL refuse writes.
    traits_row<ServiceAdapter<D1Connection>>(ConnectionKind::CloudflareD1, kTextCheck, kUnchecked),
    traits_row<ServiceAdapter<WorkersAnalyticsEngineConnection>>(ConnectionKind::WorkersAnalyticsEngine,
                                                                 kTextCheck, kUnchecked),
    traits_row<ServiceAdapter<R2SqlConnection>>(ConnectionKind::R2Sql, kTextCheck, kUnchecked),
    // The key-value kinds refuse SQL.
    row<KvConnection>(ConnectionKind::CloudflareWorkersKV, connect_kv, test_kv, kTextCheck, kUnchecked),
    row<KvConnection>(ConnectionKind::Redis, connect_kv, test_kv, kTextCheck, kUnchecked),
    row<KvConnection>(ConnectionKind::S3, connect_kv, test_kv, kTextCheck, kUnchecked),
}};

// A row left out leaves a zeroed one at the end (the first kind, no functions, no read-only way, no count
// check); one out of order names another kind; one without its read-only way or count check has none. Each
// fails the build instead of calling a null function. (The functions themselves are not compared with null: a
// sanitized build cannot fold a function's address at compile time.)
consteval bool one_row_per_kind_in_order() {
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    const KindRow& row = kKinds[i];
    if (row.kind != static_cast<ConnectionKind>(i)) return false;
    if (row.read_only != kServerMode && row.read_only != kOpened && row.read_only != kTextCheck) return false;
    if (row.counts != kChecked && row.counts != kByConnection && row.counts != kUnchecked) return false;
  }
  return true;
}
static_assert(
    one_row_per_kind_in_order(),
    "kKinds needs a row for each ConnectionKind, in kind order, with its read-only way and count check");

bool readonly_of(const ConnectionConfig& config) {
  return std::visit(
      [](const auto& record) {
        if constexpr (requires { record.readonly; }) {
          return static_cast<bool>(record.readonly);
        } else {
          return false;
        }
      },
      config.value);
}

}  // namespace

ReadOnlyWay read_only_way(ConnectionKind kind) {
  return kKinds[static_cast<std::size_t>(kind)].read_only;
}

CountCheck count_check(ConnectionKind kind) {
  return kKinds[static_cast<std::size_t>(kind)].counts;
}

asio::awaitable<DatabaseConnection> database_connect(Runtime& runtime, ConnectionConfig config) {
  ConnectFn fn = kKinds[static_cast<std::size_t>(config.kind())].connect;
  const bool readonly = readonly_of(config);
  const auto dialect = query::dialect_for_kind(settings::connection_kind_name(config.kind()));
  auto opening = fn(runtime, std::move(config));
  DatabaseConnection connection = co_await std::move(opening);
  connection.set_readonly(readonly);
  connection.set_dialect(dialect);
  co_return connection;
}

asio::awaitable<std::optional<std::string>> database_test(Runtime& runtime, ConnectionConfig config) {
  TestFn fn = kKinds[static_cast<std::size_t>(config.kind())].test;
  auto testing = fn(runtime, std::move(config));
  co_return co_await std::move(testing);
}

asio::awaitable<void> connect_window(ConnectionStore& store, Runtime& runtime, std::string label,
                                     ConnectionConfig config) {
  auto connecting = store.connect(std::move(label), [&runtime, config = std::move(config)]() mutable {
    return database_connect(runtime, std::move(config));
  });
  co_await std::move(connecting);
}

}  // namespace qx::db
