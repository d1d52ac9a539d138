#pragma once
// The settings of one backup as the backup window sends them: a choice among the dump tools of
// QX_BACKUP_KINDS, each with its own record. Read by read_backup_config (json/'s engine, object and array
// forms); never written.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/source.h"
#include "settings/config.h"

namespace qx::backup {

enum class BackupFormat { Plain, Custom, Tar };
enum class BackupStatement { Copy, Insert, ColumnInsert };

struct SqliteBackupConfig {
  std::string sqlite3_path;  // empty: "sqlite3"
  std::string database_path;
  std::vector<std::string> tables;  // empty: the whole database
};

struct DuckDbBackupConfig {
  std::string duckdb_path;  // empty: "duckdb"
  std::string database_path;
  std::vector<std::string> tables;
};

struct PostgresBackupConfig {
  std::string pg_dump_path;
  std::string host;
  std::string port;  // as typed; parsed only to open a tunnel
  std::string username;
  std::string password;  // always handed over, in the environment only
  std::string database;
  BackupFormat format = BackupFormat::Plain;
  BackupStatement statement = BackupStatement::Copy;
  std::vector<std::string> schemas, exclude_schemas, tables, exclude_tables, flags;
  std::string custom;  // more arguments, split by shell rules
  settings::OptProxy proxy;
};

struct MySqlBackupConfig {
  std::string mysqldump_path;
  std::string host;
  std::string port;
  std::string username;
  std::optional<std::string> password;
  std::vector<std::string> databases;  // empty: all databases
  std::vector<std::string> tables, ignore_tables, flags;
  std::string custom;
  settings::OptProxy proxy;
};

struct RedisBackupTlsConfig {
  bool enabled = false;
  bool insecure = false;
};

struct RedisBackupConfig {
  std::string redis_cli_path;
  std::string host;
  std::string port;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<RedisBackupTlsConfig> tls;
  settings::OptProxy proxy;
};

// The dump tools, one line each: the name written in "type" and its record. The variant, its names and the
// reader's table are built from this one list; the pages' backup kinds are held to it by a test.
#define QX_BACKUP_KINDS(X)              \
  X("SQLite", SqliteBackupConfig)       \
  X("DuckDB", DuckDbBackupConfig)       \
  X("PostgreSQL", PostgresBackupConfig) \
  X("MySQL", MySqlBackupConfig)         \
  X("Redis", RedisBackupConfig)

namespace detail {
// std::variant of all but the first type: the list's macro writes a comma before each record.
template <class First, class... Records>
struct VariantOfRest {
  using type = std::variant<Records...>;
};
}  // namespace detail

#define QX_BACKUP_RECORD(name, record) , record
#define QX_BACKUP_KIND_NAME(name, record) name,
// The variant index is the kind, in QX_BACKUP_KINDS order.
struct BackupConfig {
  detail::VariantOfRest<void QX_BACKUP_KINDS(QX_BACKUP_RECORD)>::type value;
};
inline constexpr std::string_view kBackupKindNames[] = {QX_BACKUP_KINDS(QX_BACKUP_KIND_NAME)};
#undef QX_BACKUP_RECORD
#undef QX_BACKUP_KIND_NAME
inline constexpr std::size_t kBackupKindCount = std::size(kBackupKindNames);

// Throws json::Error with the reader's message.
BackupConfig read_backup_config(json::Source& source);

}  // namespace qx::backup
