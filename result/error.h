#pragma once
// The two error types of the database core. what() is exactly the text the user sees.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace qx::result {

// Every kind once, as X(enumerator), in a fixed order; callers branch on the kind (never on the text). Its
// name (database_error_kind_name) is the enumerator's own text, so a kind cannot be added without one.
// ReadOnly is a write refused by the core itself on a connection whose settings ask for read-only use.
#define QX_DATABASE_ERROR_KINDS(X) \
  X(Io)                            \
  X(BlockingTask)                  \
  X(Proxy)                         \
  X(Postgres)                      \
  X(PostgresValue)                 \
  X(MySql)                         \
  X(MySqlValue)                    \
  X(Sqlite)                        \
  X(Driver)                        \
  X(MsSql)                         \
  X(Turso)                         \
  X(Rqlite)                        \
  X(Kestrune)                      \
  X(D1)                            \
  X(WorkersAnalyticsEngine)        \
  X(R2Sql)                         \
  X(ClickHouse)                    \
  X(Databend)                      \
  X(BigQuery)                      \
  X(Trino)                         \
  X(Presto)                        \
  X(Databricks)                    \
  X(Kv)                            \
  X(InvalidDatabaseType)           \
  X(ReadOnly)

#define QX_ERROR_KIND_ENUMERATOR(kind) kind,
enum class DatabaseErrorKind : std::uint8_t { QX_DATABASE_ERROR_KINDS(QX_ERROR_KIND_ENUMERATOR) };
#undef QX_ERROR_KIND_ENUMERATOR
#define QX_ERROR_KIND_COUNT(kind) +1
inline constexpr std::size_t kDatabaseErrorKindCount = 0 QX_DATABASE_ERROR_KINDS(QX_ERROR_KIND_COUNT);
#undef QX_ERROR_KIND_COUNT

std::string_view database_error_kind_name(DatabaseErrorKind kind);

class DatabaseError : public std::exception {
 public:
  // `inner` is the wrapped client's own text (its first few KiB); `cause` keeps the client's error for
  // callers that decide on recovery by its kind (for example a reconnect after an I/O failure).
  DatabaseError(DatabaseErrorKind kind, std::string inner, std::exception_ptr cause = nullptr);

  static DatabaseError io(std::string message) { return {DatabaseErrorKind::Io, std::move(message)}; }
  static DatabaseError sqlite(std::string message) { return {DatabaseErrorKind::Sqlite, std::move(message)}; }
  static DatabaseError invalid_database_type() { return {DatabaseErrorKind::InvalidDatabaseType, {}}; }
  static DatabaseError read_only() { return {DatabaseErrorKind::ReadOnly, {}}; }
  // Wraps the exception being handled (call inside a catch block) into `kind`, keeping its text; a
  // TrustQuestion is thrown on unchanged.
  static DatabaseError wrap_current(DatabaseErrorKind kind);

  DatabaseErrorKind kind() const { return kind_; }
  const std::string& inner() const { return inner_; }
  const std::exception_ptr& cause() const { return cause_; }
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  DatabaseErrorKind kind_;
  std::string inner_;
  std::string display_;
  std::exception_ptr cause_;
};

enum class DatabaseCommandErrorKind : std::uint8_t { NotConnected, Cancelled, Database, Io, Other };

class DatabaseCommandError : public std::exception {
 public:
  explicit DatabaseCommandError(DatabaseError error);
  static DatabaseCommandError not_connected() {
    return DatabaseCommandError(DatabaseCommandErrorKind::NotConnected, {});
  }
  static DatabaseCommandError cancelled() {
    return DatabaseCommandError(DatabaseCommandErrorKind::Cancelled, {});
  }
  static DatabaseCommandError io(std::string message) {
    return DatabaseCommandError(DatabaseCommandErrorKind::Io, std::move(message));
  }
  static DatabaseCommandError other(std::string message) {
    return DatabaseCommandError(DatabaseCommandErrorKind::Other, std::move(message));
  }

  DatabaseCommandErrorKind kind() const { return kind_; }
  const std::optional<DatabaseError>& database() const { return database_; }
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  DatabaseCommandError(DatabaseCommandErrorKind kind, std::string display);
  DatabaseCommandErrorKind kind_;
  std::optional<DatabaseError> database_;
  std::string display_;
};

// The error reply of a database command: the display text alone.
std::string fmt_database_error(const DatabaseCommandError& error);

// Runs the current exception through the command error rules: a DatabaseCommandError as is, a DatabaseError
// wrapped, anything else as Other with its text; a TrustQuestion is thrown on unchanged. Call inside a catch
// block.
DatabaseCommandError current_command_error();

}  // namespace qx::result
