#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/error.h"

namespace qx::store {

class Statement;

// One SQLite connection. Every failure becomes a StoreError of kind Database with SQLite's own message.
class Database {
 public:
  Database() = default;
  Database(const std::string& path, int flags);
  Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Database& operator=(Database&& other) noexcept;
  ~Database();

  sqlite3* get() const { return db_; }

  // Runs statement after statement until only whitespace and comments remain; the first failure stops it.
  void exec_batch(std::string_view sql);
  Statement prepare(std::string_view sql);
  // A statement without parameters or rows.
  void exec(std::string_view sql);

  // Runs fn between BEGIN IMMEDIATE and COMMIT; any failure rolls back when a transaction is still open.
  // IMMEDIATE takes the write lock first, waiting for it like any statement does: a transaction that read
  // first and then asked for the write lock while another process held it would fail at once instead, since
  // SQLite does not wait where waiting could deadlock.
  template <class F>
  auto transaction(F&& fn) {
    exec("BEGIN IMMEDIATE");
    try {
      if constexpr (std::is_void_v<decltype(fn())>) {
        fn();
        exec("COMMIT");
      } else {
        auto result = fn();
        exec("COMMIT");
        return result;
      }
    } catch (...) {
      rollback_if_open();
      throw;
    }
  }

  StoreError error(int rc) const;

 private:
  void rollback_if_open() noexcept;
  sqlite3* db_ = nullptr;
};

// A prepared statement, finalized when dropped. Parameters are numbered from 1; columns are read by name.
class Statement {
 public:
  Statement(Database& db, sqlite3_stmt* stmt) : db_(&db), stmt_(stmt) {}
  Statement(Statement&& other) noexcept
      : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), names_(std::move(other.names_)) {}
  Statement& operator=(Statement&&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind_blob(int index, std::span<const std::uint8_t> bytes);

  // True when a row is ready. A failure is reported as `failure_kind` (listings report Deserialize).
  bool step(StoreErrorKind failure_kind = StoreErrorKind::Database);
  // Steps until done.
  void run();
  // Steps to the one expected row; none answers "Query returned no rows".
  void step_one();
  // The integer of an INSERT ... RETURNING id, with the statement run to its end.
  std::int64_t returned_id();

  // Row readers: a missing column or a value of another kind is a Deserialize error.
  std::int64_t int64(std::string_view name);
  std::uint32_t uint32(std::string_view name);
  std::string text(std::string_view name);
  std::optional<std::string> optional_text(std::string_view name);
  std::vector<std::uint8_t> blob(std::string_view name);
  // The column's text, or nothing when it holds another kind of value.
  std::optional<std::string> text_if_text(std::string_view name);

  int index(std::string_view name);
  int column_type(int index) const { return sqlite3_column_type(stmt_, index); }
  std::int64_t int64_at(int index);
  std::string text_at(int index);

 private:
  void check_bind(int rc);
  StoreError type_error(int index, int expected);

  Database* db_;
  sqlite3_stmt* stmt_;
  std::vector<std::string> names_;
};

}  // namespace qx::store
