#include "db/dispatch.h"

#include "db/drivers/connection.h"
#include "db/engines/bigquery.h"
#include "db/engines/databricks.h"
#include "db/engines/http_engines.h"
#include "db/kestrune/kestrune.h"
#include "db/mssql/mssql.h"
#include "db/mysql/connection.h"
#include "db/postgres/postgres.h"
#include "db/result_names.h"
#include "db/services/http_services.h"
#include "db/sqlite/connection.h"
#include "result/error.h"
#include "support/overload.h"

namespace qx::db {
namespace {

using SqlitePtr = std::shared_ptr<SqliteConnection>;
using MySqlPtr = std::shared_ptr<MySqlConnection>;
using KvPtr = std::shared_ptr<KvConnection>;

template <class T>
asio::awaitable<T> fail_with(DatabaseError error) {
  throw error;
  if constexpr (std::is_void_v<T>) {
    co_return;
  } else {
    co_return T();
  }
}

// Key-value connections offer none of the SQL operations.
template <class T>
asio::awaitable<T> invalid_type() {
  return fail_with<T>(DatabaseError::invalid_database_type());
}

}  // namespace

// Each visit names every variant, so a variant added without its arm does not compile.

asio::awaitable<QueryResult> database_query(DatabaseConnection c, std::string sql) {
  return std::visit(
      Overload{
          [&](const SqlitePtr& x) { return sqlite_query(x, std::move(sql)); },
          [&](const PostgresPtr& x) { return postgres_query(x, std::move(sql)); },
          [&](const MySqlPtr& x) { return mysql_query(x, std::move(sql)); },
          [&](const MsSqlPtr& x) { return mssql_query(x, std::move(sql)); },
          [&](const KestrunePtr& x) { return kestrune_query_rows(x, std::move(sql)); },
          [&](const ClickHousePtr& x) { return clickhouse_query(x, std::move(sql)); },
          [&](const DatabendPtr& x) { return databend_query(x, std::move(sql)); },
          [&](const BigQueryPtr& x) { return bigquery_query(x, std::move(sql)); },
          [&](const TrinoPtr& x) { return trino_family_query(x, std::move(sql)); },
          [&](const PrestoPtr& x) { return trino_family_query(x, std::move(sql)); },
          // Driver libraries: SQLCipher and local libSQL and Turso files, DuckDB.
          [&](const SqlCipherPtr& x) { return driver_family_query(x->runtime, x->driver, std::move(sql)); },
          [&](const DuckDbPtr& x) { return duckdb_query(x, std::move(sql)); },
          [&](const TursoPtr& x) {
            return x->remote ? turso_query(x, std::move(sql))
                             : driver_family_query(x->runtime, x->driver, std::move(sql));
          },
          [&](const RqlitePtr& x) { return rqlite_query(x, std::move(sql)); },
          [&](const D1Ptr& x) { return d1_query(x, std::move(sql)); },
          [&](const WaePtr& x) { return wae_query(x, std::move(sql)); },
          [&](const R2SqlPtr& x) { return r2sql_query(x, std::move(sql)); },
          [&](const DatabricksPtr& x) { return databricks_query(x, std::move(sql)); },
          [&](const KvPtr&) { return invalid_type<QueryResult>(); },
      },
      c.handle());
}

asio::awaitable<RowList> database_select(DatabaseConnection c, std::string sql) {
  return std::visit(
      Overload{
          [&](const SqlitePtr& x) { return sqlite_select(x, std::move(sql)); },
          [&](const PostgresPtr& x) { return postgres_select(x, std::move(sql)); },
          [&](const MySqlPtr& x) { return mysql_select(x, std::move(sql)); },
          [&](const MsSqlPtr& x) { return mssql_select(x, std::move(sql)); },
          [&](const KestrunePtr& x) { return kestrune_select(x, std::move(sql)); },
          [&](const ClickHousePtr& x) { return clickhouse_select(x, std::move(sql)); },
          [&](const DatabendPtr& x) { return databend_select(x, std::move(sql)); },
          [&](const BigQueryPtr& x) { return bigquery_select(x, std::move(sql)); },
          [&](const TrinoPtr& x) { return trino_family_select(x, std::move(sql)); },
          [&](const PrestoPtr& x) { return trino_family_select(x, std::move(sql)); },
          // Driver libraries: SQLCipher and local libSQL and Turso files, DuckDB.
          [&](const SqlCipherPtr& x) { return driver_family_select(x->runtime, x->driver, std::move(sql)); },
          [&](const DuckDbPtr& x) { return duckdb_select(x, std::move(sql)); },
          [&](const TursoPtr& x) {
            return x->remote ? turso_select(x, std::move(sql))
                             : driver_family_select(x->runtime, x->driver, std::move(sql));
          },
          [&](const RqlitePtr& x) { return rqlite_select(x, std::move(sql)); },
          [&](const D1Ptr& x) { return d1_select(x, std::move(sql)); },
          [&](const WaePtr& x) { return wae_select(x, std::move(sql)); },
          [&](const R2SqlPtr& x) { return r2sql_select(x, std::move(sql)); },
          [&](const DatabricksPtr& x) { return databricks_select(x, std::move(sql)); },
          [&](const KvPtr&) { return invalid_type<RowList>(); },
      },
      c.handle());
}

asio::awaitable<void> database_execute(DatabaseConnection c, std::string sql) {
  return std::visit(
      Overload{
          [&](const SqlitePtr& x) { return sqlite_execute(x, std::move(sql)); },
          [&](const PostgresPtr& x) { return postgres_execute(x, std::move(sql)); },
          [&](const MySqlPtr& x) { return mysql_execute(x, std::move(sql)); },
          [&](const MsSqlPtr& x) { return mssql_execute(x, std::move(sql)); },
          [&](const KestrunePtr& x) { return kestrune_execute(x, std::move(sql)); },
          [&](const ClickHousePtr& x) { return clickhouse_execute(x, std::move(sql)); },
          [&](const DatabendPtr& x) { return databend_execute(x, std::move(sql)); },
          [&](const BigQueryPtr& x) { return bigquery_execute(x, std::move(sql)); },
          [&](const TrinoPtr& x) { return trino_family_execute(x, std::move(sql)); },
          [&](const PrestoPtr& x) { return trino_family_execute(x, std::move(sql)); },
          // Driver libraries: SQLCipher and local libSQL and Turso files, DuckDB.
          [&](const SqlCipherPtr& x) { return driver_family_execute(x->runtime, x->driver, std::move(sql)); },
          [&](const DuckDbPtr& x) { return duckdb_execute(x, std::move(sql)); },
          [&](const TursoPtr& x) {
            return x->remote ? turso_execute(x, std::move(sql))
                             : driver_family_execute(x->runtime, x->driver, std::move(sql));
          },
          [&](const RqlitePtr& x) { return rqlite_execute(x, std::move(sql)); },
          [&](const D1Ptr& x) { return d1_execute(x, std::move(sql)); },
          [&](const WaePtr&) { return fail_with<void>(wae_read_only()); },
          [&](const R2SqlPtr&) { return fail_with<void>(r2sql_read_only()); },
          [&](const DatabricksPtr& x) { return databricks_execute(x, std::move(sql)); },
          [&](const KvPtr&) { return invalid_type<void>(); },
      },
      c.handle());
}

asio::awaitable<void> database_transaction(DatabaseConnection c, std::vector<std::string> sqls) {
  return std::visit(Overload{
                        [&](const SqlitePtr& x) { return sqlite_transaction(x, std::move(sqls)); },
                        [&](const PostgresPtr& x) { return postgres_transaction(x, std::move(sqls)); },
                        [&](const MySqlPtr& x) { return mysql_transaction(x, std::move(sqls)); },
                        [&](const MsSqlPtr& x) { return mssql_transaction(x, std::move(sqls)); },
                        [&](const KestrunePtr& x) { return kestrune_transaction(x, std::move(sqls)); },
                        [&](const ClickHousePtr& x) { return clickhouse_transaction(x, std::move(sqls)); },
                        [&](const DatabendPtr& x) { return databend_transaction(x, std::move(sqls)); },
                        [&](const BigQueryPtr& x) { return bigquery_transaction(x, std::move(sqls)); },
                        [&](const TrinoPtr& x) { return trino_family_transaction(x, std::move(sqls)); },
                        [&](const PrestoPtr& x) { return trino_family_transaction(x, std::move(sqls)); },
                        // Driver libraries: SQLCipher and local libSQL and Turso files, DuckDB.
                        [&](const SqlCipherPtr& x) {
                          return driver_family_transaction(x->runtime, x->driver, std::move(sqls));
                        },
                        [&](const DuckDbPtr& x) { return duckdb_transaction(x, std::move(sqls)); },
                        [&](const TursoPtr& x) {
                          return x->remote
                                     ? turso_transaction(x, std::move(sqls))
                                     : driver_family_transaction(x->runtime, x->driver, std::move(sqls));
                        },
                        [&](const RqlitePtr& x) { return rqlite_transaction(x, std::move(sqls)); },
                        [&](const D1Ptr& x) { return d1_transaction(x, std::move(sqls)); },
                        [&](const WaePtr&) { return fail_with<void>(wae_read_only()); },
                        [&](const R2SqlPtr&) { return fail_with<void>(r2sql_read_only()); },
                        [&](const DatabricksPtr& x) { return databricks_transaction(x, std::move(sqls)); },
                        [&](const KvPtr&) { return invalid_type<void>(); },
                    },
                    c.handle());
}

asio::awaitable<ByteBuffer> database_query_reply(DatabaseConnection c, std::string sql,
                                                 std::shared_ptr<FirstRows> first) {
  return std::visit(
      Overload{
          [&](const SqlitePtr& x) { return sqlite_query_reply(x, std::move(sql), std::move(first)); },
          [&](const PostgresPtr& x) { return postgres_query_reply(x, std::move(sql), std::move(first)); },
          [&](const MySqlPtr& x) { return mysql_query_reply(x, std::move(sql), std::move(first)); },
          [&](const KestrunePtr& x) { return kestrune_query_reply(x, std::move(sql), std::move(first)); },
          [&](const TrinoPtr& x) { return trino_family_query_reply(x, std::move(sql), std::move(first)); },
          [&](const PrestoPtr& x) { return trino_family_query_reply(x, std::move(sql), std::move(first)); },
          [&](const ClickHousePtr& x) { return clickhouse_query_reply(x, std::move(sql), std::move(first)); },
          [&](const DatabendPtr& x) { return databend_query_reply(x, std::move(sql), std::move(first)); },
          [&](const BigQueryPtr& x) { return bigquery_query_reply(x, std::move(sql), std::move(first)); },
          [&](const RqlitePtr& x) { return rqlite_query_reply(x, std::move(sql), std::move(first)); },
          [&](const D1Ptr& x) { return d1_query_reply(x, std::move(sql), std::move(first)); },
          [&](const WaePtr& x) { return wae_query_reply(x, std::move(sql), std::move(first)); },
          [&](const R2SqlPtr& x) { return r2sql_query_reply(x, std::move(sql), std::move(first)); },
          [&](const SqlCipherPtr& x) {
            return driver_family_query_reply(x->runtime, x->driver, std::move(sql), std::move(first));
          },
          [&](const DuckDbPtr& x) { return duckdb_query_reply(x, std::move(sql), std::move(first)); },
          [&](const MsSqlPtr& x) { return mssql_query_reply(x, std::move(sql), std::move(first)); },
          [&](const DatabricksPtr& x) { return databricks_query_reply(x, std::move(sql), std::move(first)); },
          [&](const TursoPtr& x) {
            return x->remote
                       ? turso_query_reply(x, std::move(sql), std::move(first))
                       : driver_family_query_reply(x->runtime, x->driver, std::move(sql), std::move(first));
          },
          [&](const KvPtr&) { return invalid_type<ByteBuffer>(); },
      },
      c.handle());
}

asio::awaitable<ByteBuffer> database_select_reply(DatabaseConnection c, std::string sql) {
  return std::visit(Overload{
                        [&](const SqlitePtr& x) { return sqlite_select_reply(x, std::move(sql)); },
                        [&](const PostgresPtr& x) { return postgres_select_reply(x, std::move(sql)); },
                        [&](const MySqlPtr& x) { return mysql_select_reply(x, std::move(sql)); },
                        [&](const KestrunePtr& x) { return kestrune_select_reply(x, std::move(sql)); },
                        [&](const TrinoPtr& x) { return trino_family_select_reply(x, std::move(sql)); },
                        [&](const PrestoPtr& x) { return trino_family_select_reply(x, std::move(sql)); },
                        [&](const ClickHousePtr& x) { return clickhouse_select_reply(x, std::move(sql)); },
                        [&](const DatabendPtr& x) { return databend_select_reply(x, std::move(sql)); },
                        [&](const BigQueryPtr& x) { return bigquery_select_reply(x, std::move(sql)); },
                        [&](const RqlitePtr& x) { return rqlite_select_reply(x, std::move(sql)); },
                        [&](const D1Ptr& x) { return d1_select_reply(x, std::move(sql)); },
                        [&](const WaePtr& x) { return wae_select_reply(x, std::move(sql)); },
                        [&](const R2SqlPtr& x) { return r2sql_select_reply(x, std::move(sql)); },
                        [&](const SqlCipherPtr& x) {
                          return driver_family_select_reply(x->runtime, x->driver, std::move(sql));
                        },
                        [&](const DuckDbPtr& x) { return duckdb_select_reply(x, std::move(sql)); },
                        [&](const MsSqlPtr& x) { return mssql_select_reply(x, std::move(sql)); },
                        [&](const DatabricksPtr& x) { return databricks_select_reply(x, std::move(sql)); },
                        [&](const TursoPtr& x) {
                          return x->remote
                                     ? turso_select_reply(x, std::move(sql))
                                     : driver_family_select_reply(x->runtime, x->driver, std::move(sql));
                        },
                        [&](const KvPtr&) { return invalid_type<ByteBuffer>(); },
                    },
                    c.handle());
}

void database_close(const DatabaseConnection& c) {
  if (const auto* mssql = std::get_if<MsSqlPtr>(&c.handle())) mssql_close(**mssql);
}

}  // namespace qx::db
