#pragma once
// One open connection of any engine family. Copies share the engine connection by reference count; it
// closes when the last copy goes. Each family's payload is defined beside its adapter (Adapter<C>,
// db/adapter.h), through which every operation reaches it.

#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "query/dialect.h"
#include "support/cancel.h"

namespace qx::db {

struct SqliteConnection;  // db/sqlite/connection.h
struct SqlCipherConnection;
struct PostgresConnection;
struct MySqlConnection;
struct MsSqlConnection;
struct ClickHouseConnection;
struct DatabendConnection;
struct BigQueryConnection;
struct TrinoConnection;
struct PrestoConnection;
struct DatabricksConnection;
struct TursoConnection;
struct RqliteConnection;
struct KestruneConnection;
struct D1Connection;
struct WorkersAnalyticsEngineConnection;
struct R2SqlConnection;
struct DuckDbConnection;
struct KvConnection;

class DatabaseConnection {
 public:
  using Handle =
      std::variant<std::shared_ptr<SqliteConnection>, std::shared_ptr<SqlCipherConnection>,
                   std::shared_ptr<PostgresConnection>, std::shared_ptr<MySqlConnection>,
                   std::shared_ptr<MsSqlConnection>, std::shared_ptr<ClickHouseConnection>,
                   std::shared_ptr<DatabendConnection>, std::shared_ptr<BigQueryConnection>,
                   std::shared_ptr<TrinoConnection>, std::shared_ptr<PrestoConnection>,
                   std::shared_ptr<DatabricksConnection>, std::shared_ptr<TursoConnection>,
                   std::shared_ptr<RqliteConnection>, std::shared_ptr<KestruneConnection>,
                   std::shared_ptr<D1Connection>, std::shared_ptr<WorkersAnalyticsEngineConnection>,
                   std::shared_ptr<R2SqlConnection>, std::shared_ptr<DuckDbConnection>,
                   std::shared_ptr<KvConnection>>;

  // Whether a C payload has its alternative in Handle.
  template <class C>
  static constexpr bool is_payload = []<class... P>(std::variant<P...>*) {
    return (std::is_same_v<P, std::shared_ptr<C>> || ...);
  }(static_cast<Handle*>(nullptr));

  template <class T>
  explicit DatabaseConnection(std::shared_ptr<T> payload) : handle_(handle_of(std::move(payload))) {}

  // Whether the payload is a C.
  template <class C>
  bool holds() const {
    return std::holds_alternative<std::shared_ptr<C>>(handle_);
  }
  const Handle& handle() const { return handle_; }

  // Whether the settings it was opened with ask for read-only use. Engines enforce that in their own ways;
  // the core refuses its own writes (batch insert) before any statement, and judges every SQL text in the
  // kind's dialect before sending it (a read-only connection without one sends no text).
  bool readonly() const { return readonly_; }
  const std::optional<query::Dialect>& dialect() const { return dialect_; }
  void set_readonly(bool readonly) { readonly_ = readonly; }
  void set_dialect(std::optional<query::Dialect> dialect) { dialect_ = dialect; }

  // Closing (shared by every copy) ends the operations still running on it; the engine connection itself
  // goes with its last copy.
  void close() { closing_.cancel(); }
  CancelToken closed() const { return closing_.token(); }

 private:
  Handle handle_;
  bool readonly_ = false;
  std::optional<query::Dialect> dialect_;
  CancelSource closing_;

  template <class T>
  static Handle handle_of(std::shared_ptr<T> payload) {
    static_assert(is_payload<T>,
                  "DatabaseConnection::Handle (db/connection.h) needs std::shared_ptr<T> of this payload");
    if constexpr (is_payload<T>) {
      return Handle(std::move(payload));
    } else {
      return {};
    }
  }
};

}  // namespace qx::db
