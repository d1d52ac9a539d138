#pragma once
// The connection settings model: the 25 connection kinds and the settings record of each, with
// their sub-records. Plain values: copying a ConnectionConfig copies its record.
// Written and read as JSON by write.h and read.h; connect-time fallbacks are in defaults.h.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace qx::settings {

using OptText = std::optional<std::string>;
using OptPort = std::optional<std::uint16_t>;

// ---- SSH tunnel ---------------------------------------------------------------------------------

struct SshAuth {
  struct Password {
    std::string password;
    bool operator==(const Password&) const = default;
  };
  struct Key {
    std::string key;   // the private key itself, as text
    OptText password;  // its passphrase
    bool operator==(const Key&) const = default;
  };
  struct Agent {
    OptText agent_endpoint;
    bool operator==(const Agent&) const = default;
  };
  std::variant<Password, Key, Agent> value;
  bool operator==(const SshAuth&) const = default;
};

struct SshProxyConfig {
  std::string host;
  OptPort port;  // 22 when absent
  std::string user;
  SshAuth auth;
  bool operator==(const SshProxyConfig&) const = default;
};

struct ProxyConfig {
  std::variant<SshProxyConfig> value;  // SSH is the only tunnel kind
  bool operator==(const ProxyConfig&) const = default;
  const SshProxyConfig& ssh() const { return std::get<0>(value); }
};

using OptProxy = std::optional<ProxyConfig>;

// ---- TLS ------------------------------------------------------------------------------------------

struct TlsConfig {
  OptText cert;  // PEM texts
  OptText key;
  OptText ca;
  bool operator==(const TlsConfig&) const = default;
};

enum class PostgresTlsMode { Disabled, Allow, Preferred, Required, VerifyCa, VerifyFull };

struct PostgresTlsConfig {
  PostgresTlsMode mode = PostgresTlsMode::Disabled;
  TlsConfig config;
  bool operator==(const PostgresTlsConfig&) const = default;
};

// Reading takes every name other than "Required" and "RequiredVerify" as Disabled: stored settings
// rely on it.
enum class MySqlTlsMode { Required, RequiredVerify, Disabled };

struct MySqlTlsConfig {
  MySqlTlsMode mode = MySqlTlsMode::Disabled;
  TlsConfig config;
  bool operator==(const MySqlTlsConfig&) const = default;
};

struct RedisTlsConfig {
  bool enabled = false;
  bool insecure = false;
  TlsConfig config;
  bool operator==(const RedisTlsConfig&) const = default;
};

// ---- File databases -------------------------------------------------------------------------------

struct SqliteConfig {
  std::string path;
  bool readonly = false;
  OptText initial;  // SQL run once on every newly opened connection
  bool operator==(const SqliteConfig&) const = default;
};

struct DuckDbConfig {  // same fields as SqliteConfig; `readonly` defaults to false on reading
  std::string path;
  bool readonly = false;
  OptText initial;
  bool operator==(const DuckDbConfig&) const = default;
};

struct SqlCipherConfig {
  std::string path;
  bool readonly = false;
  std::string key;
  OptText initial;
  bool operator==(const SqlCipherConfig&) const = default;
};

struct TursoEncryptionConfig {
  std::string cipher;
  std::string key;
  bool operator==(const TursoEncryptionConfig&) const = default;
};

struct TursoDatabaseConfig {
  struct LibSQL {  // read from "libsql" or "file"
    std::string path;
    bool operator==(const LibSQL&) const = default;
  };
  struct Turso {
    std::string path;
    std::optional<TursoEncryptionConfig> encryption;
    bool operator==(const Turso&) const = default;
  };
  struct Remote {
    std::string url;
    std::string token;
    bool operator==(const Remote&) const = default;
  };
  std::variant<LibSQL, Turso, Remote> value;
  bool operator==(const TursoDatabaseConfig&) const = default;
};

struct TursoConfig {
  TursoDatabaseConfig database;
  bool readonly = false;
  OptText initial;
  bool operator==(const TursoConfig&) const = default;
};

// ---- PostgreSQL protocol --------------------------------------------------------------------------

struct PostgresConfig {  // kinds PostgreSQL and CockroachDB
  OptText host;
  OptPort port;
  std::string user;
  std::string password;
  std::string database;
  bool readonly = false;
  OptText initial;
  PostgresTlsConfig tls;
  OptProxy proxy;
  bool operator==(const PostgresConfig&) const = default;
};

enum class QuestDbProtocol { Pgwire };

struct QuestDbConfig {
  QuestDbProtocol protocol = QuestDbProtocol::Pgwire;
  OptText host;
  OptPort port;
  std::string user;
  std::string password;
  bool readonly = false;
  PostgresTlsConfig tls;
  OptProxy proxy;
  bool operator==(const QuestDbConfig&) const = default;
};

// ---- MySQL protocol -------------------------------------------------------------------------------

struct MySqlConfig {  // kinds MySQL and MariaDB
  OptText host;
  OptPort port;
  std::string user;
  OptText password;
  OptText database;
  bool readonly = false;
  OptText initial;
  MySqlTlsConfig tls;  // missing key: Disabled with no certificates
  OptProxy proxy;
  bool operator==(const MySqlConfig&) const = default;
};

struct ManticoreSearchConfig {
  OptText host;
  OptPort port;
  bool readonly = false;
  OptText initial;
  MySqlTlsConfig tls;
  OptProxy proxy;
  bool operator==(const ManticoreSearchConfig&) const = default;
};

// ---- SQL Server -----------------------------------------------------------------------------------

struct MsSqlAuthConfig {
  struct SqlServer {
    std::string user;
    std::string password;
    bool operator==(const SqlServer&) const = default;
  };
  struct Integrated {  // the user's system identity; stores no credentials
    bool operator==(const Integrated&) const = default;
  };
  std::variant<SqlServer, Integrated> value;
  bool operator==(const MsSqlAuthConfig&) const = default;
};

struct MsSqlConfig {
  OptText host;
  OptPort port;
  MsSqlAuthConfig auth;
  std::string database;
  bool readonly = false;
  OptText initial;
  bool operator==(const MsSqlConfig&) const = default;
};

// ---- HTTP analytic engines ------------------------------------------------------------------------

enum class HttpProtocol { Http, Https };

// ClickHouse and Databend share every field; the two types stay apart so that each reports its own
// record name.
template <class Tag>
struct BasicHttpEngineConfig {
  HttpProtocol protocol = HttpProtocol::Http;
  std::string host;
  OptPort port;
  std::string user;
  std::string password;
  std::string database;
  bool readonly = false;
  OptProxy proxy;
  bool operator==(const BasicHttpEngineConfig&) const = default;
};
using ClickHouseConfig = BasicHttpEngineConfig<struct ClickHouseTag>;
using DatabendConfig = BasicHttpEngineConfig<struct DatabendTag>;

// The variants live outside BasicTrinoAuth so that the reading tables can name them per family.
template <class Tag>
struct TrinoNoAuth {
  bool operator==(const TrinoNoAuth&) const = default;
};
template <class Tag>
struct TrinoPasswordAuth {  // HTTP basic authentication with the record's user
  std::string password;
  bool operator==(const TrinoPasswordAuth&) const = default;
};
template <class Tag>
struct TrinoJwtAuth {  // bearer token
  std::string token;
  bool operator==(const TrinoJwtAuth&) const = default;
};

template <class Tag>
struct BasicTrinoAuth {
  using None = TrinoNoAuth<Tag>;
  using Password = TrinoPasswordAuth<Tag>;
  using Jwt = TrinoJwtAuth<Tag>;
  std::variant<None, Password, Jwt> value;
  bool operator==(const BasicTrinoAuth&) const = default;
};
using TrinoAuth = BasicTrinoAuth<struct TrinoTag>;
using PrestoAuth = BasicTrinoAuth<struct PrestoTag>;

template <class Auth>
struct BasicTrinoConfig {
  HttpProtocol protocol = HttpProtocol::Http;
  std::string host;
  OptPort port;
  std::string user;
  Auth auth;
  std::string catalog;  // sent only when not empty
  std::string schema;
  bool allow_invalid_certs = false;
  bool readonly = false;
  OptProxy proxy;
  bool operator==(const BasicTrinoConfig&) const = default;
};
using TrinoConfig = BasicTrinoConfig<TrinoAuth>;
using PrestoConfig = BasicTrinoConfig<PrestoAuth>;

struct BigQueryAuth {
  struct JsonKey {
    OptText content;  // the text of a JSON key file
    bool operator==(const JsonKey&) const = default;
  };
  std::variant<JsonKey> value;
  bool operator==(const BigQueryAuth&) const = default;
};

struct BigQueryConfig {
  OptText project_id;
  OptText dataset;
  BigQueryAuth auth;
  bool readonly = false;
  bool operator==(const BigQueryConfig&) const = default;
};

struct DatabricksAuth {
  struct Token {
    std::string token;
    bool operator==(const Token&) const = default;
  };
  std::variant<Token> value;
  bool operator==(const DatabricksAuth&) const = default;
};

struct DatabricksConfig {
  HttpProtocol protocol = HttpProtocol::Https;
  std::string host;
  OptPort port;
  std::string http_path;
  DatabricksAuth auth;
  OptText catalog;
  OptText schema;
  bool allow_invalid_certs = false;
  bool readonly = false;
  OptProxy proxy;
  bool operator==(const DatabricksConfig&) const = default;
};

// ---- HTTP SQL services ----------------------------------------------------------------------------

struct RqliteConfig {
  bool https = false;
  OptText host;
  OptPort port;
  OptText user;
  OptText password;
  bool allow_invalid_certs = false;
  bool readonly = false;
  OptProxy proxy;
  bool operator==(const RqliteConfig&) const = default;
};

struct KestruneConfig {
  OptText host;
  OptPort port;
  std::string path;
  std::string password;
  bool readonly = false;
  OptText initial;
  OptProxy proxy;
  bool operator==(const KestruneConfig&) const = default;
};

struct CloudflareD1Config {
  std::string account_id;
  std::string database_id;
  std::string api_token;
  OptText api_origin;  // without a trailing slash; absent: the public API origin
  bool readonly = false;
  bool operator==(const CloudflareD1Config&) const = default;
};

struct WorkersAnalyticsEngineConfig {
  std::string account_id;
  std::string api_token;
  bool readonly = false;
  bool operator==(const WorkersAnalyticsEngineConfig&) const = default;
};

struct R2SqlConfig {
  std::string account_id;
  std::string bucket_name;
  std::string api_token;
  bool readonly = false;
  bool operator==(const R2SqlConfig&) const = default;
};

// ---- Key-value and object stores ------------------------------------------------------------------

struct CloudflareKvConfig {
  std::string account_id;
  std::string api_token;
  std::string default_namespace;
  bool readonly = false;
  bool operator==(const CloudflareKvConfig&) const = default;
};

// Diagnostic text of the record; the API token is shown redacted.
std::string debug_string(const CloudflareKvConfig& c);

struct RedisConfig {
  OptText host;
  OptPort port;
  OptText username;
  OptText password;
  bool readonly = false;
  RedisTlsConfig tls;
  OptProxy proxy;
  bool operator==(const RedisConfig&) const = default;
};

struct S3Config {
  std::string access_key;
  std::string secret_key;
  std::string endpoint;
  std::string region;  // empty: "us-east-1" when connecting
  std::string default_bucket;
  bool list_all_buckets = false;
  bool readonly = false;
  bool operator==(const S3Config&) const = default;
};

// ---- Kinds and the envelope -----------------------------------------------------------------------

// Every connection kind once, as X(enumerator, name written in "type"), in the discriminant order, which is
// the declaration order of ConnectionConfig::value. The SQL kinds come first: they alone choose an SQL
// dialect.
#define QX_SQL_CONNECTION_KINDS(X)                      \
  X(SQLite, "SQLite")                                   \
  X(SQLCipher, "SQLCipher")                             \
  X(PostgreSQL, "PostgreSQL")                           \
  X(CockroachDB, "CockroachDB")                         \
  X(QuestDB, "QuestDB")                                 \
  X(MySQL, "MySQL")                                     \
  X(MariaDB, "MariaDB")                                 \
  X(ManticoreSearch, "Manticore Search")                \
  X(MSSQL, "MSSQL")                                     \
  X(ClickHouse, "ClickHouse")                           \
  X(Databend, "Databend")                               \
  X(BigQuery, "BigQuery")                               \
  X(Trino, "Trino")                                     \
  X(Presto, "Presto")                                   \
  X(Databricks, "Databricks")                           \
  X(DuckDB, "DuckDB")                                   \
  X(Turso, "Turso")                                     \
  X(Rqlite, "Rqlite")                                   \
  X(Kestrune, "Kestrune")                               \
  X(CloudflareD1, "Cloudflare D1")                      \
  X(WorkersAnalyticsEngine, "Workers Analytics Engine") \
  X(R2Sql, "R2 SQL")
#define QX_KEY_VALUE_CONNECTION_KINDS(X)          \
  X(CloudflareWorkersKV, "Cloudflare Workers KV") \
  X(Redis, "Redis")                               \
  X(S3, "S3")

#define QX_KIND_ENUMERATOR(kind, name) kind,
#define QX_KIND_COUNT(kind, name) +1
enum class ConnectionKind {
  QX_SQL_CONNECTION_KINDS(QX_KIND_ENUMERATOR) QX_KEY_VALUE_CONNECTION_KINDS(QX_KIND_ENUMERATOR)
};
inline constexpr std::size_t kConnectionKindCount =
    0 QX_SQL_CONNECTION_KINDS(QX_KIND_COUNT) QX_KEY_VALUE_CONNECTION_KINDS(QX_KIND_COUNT);

// The SQL kinds, with the same names and numbers as in ConnectionKind.
enum class SqlDatabaseKind { QX_SQL_CONNECTION_KINDS(QX_KIND_ENUMERATOR) };
inline constexpr std::size_t kSqlDatabaseKindCount = 0 QX_SQL_CONNECTION_KINDS(QX_KIND_COUNT);
#undef QX_KIND_ENUMERATOR
#undef QX_KIND_COUNT

// The name of a kind as written in "type".
std::string_view connection_kind_name(ConnectionKind kind);
std::string_view sql_database_kind_name(SqlDatabaseKind kind);

struct ConnectionConfig {
  // One alternative per kind, in ConnectionKind order; kinds that share a record repeat its type.
  using Value =
      std::variant<SqliteConfig, SqlCipherConfig, PostgresConfig, PostgresConfig, QuestDbConfig, MySqlConfig,
                   MySqlConfig, ManticoreSearchConfig, MsSqlConfig, ClickHouseConfig, DatabendConfig,
                   BigQueryConfig, TrinoConfig, PrestoConfig, DatabricksConfig, DuckDbConfig, TursoConfig,
                   RqliteConfig, KestruneConfig, CloudflareD1Config, WorkersAnalyticsEngineConfig,
                   R2SqlConfig, CloudflareKvConfig, RedisConfig, S3Config>;
  Value value;

  template <ConnectionKind K>
  using Record = std::variant_alternative_t<static_cast<std::size_t>(K), Value>;

  template <ConnectionKind K>
  static ConnectionConfig make(Record<K> record) {
    ConnectionConfig c;
    c.value.template emplace<static_cast<std::size_t>(K)>(std::move(record));
    return c;
  }
  template <ConnectionKind K>
  const Record<K>& get() const& {
    return std::get<static_cast<std::size_t>(K)>(value);
  }
  template <ConnectionKind K>
  Record<K>& get() & {
    return std::get<static_cast<std::size_t>(K)>(value);
  }
  // The record moved out of a config that is going.
  template <ConnectionKind K>
  Record<K> get() && {
    return std::get<static_cast<std::size_t>(K)>(std::move(value));
  }
  // The record if the config is of kind K, else null.
  template <ConnectionKind K>
  Record<K>* get_if() {
    return std::get_if<static_cast<std::size_t>(K)>(&value);
  }
  template <ConnectionKind K>
  const Record<K>* get_if() const {
    return std::get_if<static_cast<std::size_t>(K)>(&value);
  }

  ConnectionKind kind() const { return static_cast<ConnectionKind>(value.index()); }
  bool operator==(const ConnectionConfig&) const = default;
};
static_assert(std::variant_size_v<ConnectionConfig::Value> == kConnectionKindCount,
              "ConnectionConfig::Value (settings/config.h) needs one record type per kind of "
              "QX_SQL_CONNECTION_KINDS and QX_KEY_VALUE_CONNECTION_KINDS, in their order");

}  // namespace qx::settings
