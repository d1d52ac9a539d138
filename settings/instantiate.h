/*
 * Holds the list of settings types once, as an X-macro: a source file passes in a macro that takes
 * one type, and the list expands it for each entry. settings/read.cpp uses it to instantiate
 * read<T>, whose body is in that file alone, so a type left off the list still compiles in a
 * caller but fails to link.
 */
#pragma once
// The types that read<T> and write<T> are provided for.

#include "settings/config.h"

// X has to bring its own semicolon, since the entries are joined by nothing but spaces. Each line
// before the last needs its backslash, or the list ends early.
#define QX_SETTINGS_TYPES(X)      \
  X(SshAuth)                      \
  X(SshProxyConfig)               \
  X(ProxyConfig)                  \
  X(OptProxy)                     \
  X(TlsConfig)                    \
  X(PostgresTlsConfig)            \
  X(MySqlTlsConfig)               \
  X(RedisTlsConfig)               \
  X(PostgresTlsMode)              \
  X(MySqlTlsMode)                 \
  X(HttpProtocol)                 \
  X(QuestDbProtocol)              \
  X(SqliteConfig)                 \
  X(DuckDbConfig)                 \
  X(SqlCipherConfig)              \
  X(TursoEncryptionConfig)        \
  X(TursoDatabaseConfig)          \
  X(TursoConfig)                  \
  X(PostgresConfig)               \
  X(QuestDbConfig)                \
  X(MySqlConfig)                  \
  X(ManticoreSearchConfig)        \
  X(MsSqlAuthConfig)              \
  X(MsSqlConfig)                  \
  X(ClickHouseConfig)             \
  X(DatabendConfig)               \
  X(TrinoAuth)                    \
  X(PrestoAuth)                   \
  X(TrinoConfig)                  \
  X(PrestoConfig)                 \
  X(BigQueryAuth)                 \
  X(BigQueryConfig)               \
  X(DatabricksAuth)               \
  X(DatabricksConfig)             \
  X(RqliteConfig)                 \
  X(KestruneConfig)               \
  X(CloudflareD1Config)           \
  X(WorkersAnalyticsEngineConfig) \
  X(R2SqlConfig)                  \
  X(CloudflareKvConfig)           \
  X(RedisConfig)                  \
  X(S3Config)                     \
  X(SqlDatabaseKind)              \
  X(ConnectionConfig)
