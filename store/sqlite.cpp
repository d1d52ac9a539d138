/*
 * Wraps SQLite's C interface so that failures become exceptions and handles are released by
 * destructors. Database opens the connection, installs the lock wait and compiles SQL into
 * Statement objects; these keep a pointer back to it for error messages, so it must outlive them
 * and not be moved meanwhile. A statement is bound, then stepped, then read from its current row.
 * The readers look at the stored type before fetching, because SQLite would otherwise convert the
 * value silently.
 */
#include "store/sqlite.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <random>
#include <thread>

namespace qx::store {
namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// Other processes may share the folder (and so data.db) and hold its lock for a moment each. SQLite's own
// timeout handler sleeps up to 100 ms between tries, so with many waiters the lock often sits free while
// all of them sleep, and a long queue outlasts its 5 s. This one tries again within a few milliseconds,
// jittered so that waiters spread out, until the wait has lasted kLockWait. One connection waits at a time
// per thread, so the start of the current wait is kept per thread.
constexpr std::chrono::seconds kLockWait{30};

// SQLite passes the number of earlier calls for the same lock, so 0 marks a new wait. Returning 0
// gives up and lets the statement fail as busy; any other value tries the lock again.
int wait_for_lock(void*, int count) {
  thread_local std::chrono::steady_clock::time_point since;
  thread_local std::minstd_rand jitter(std::random_device{}());
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) since = now;
  if (now - since >= kLockWait) return 0;
  // The first try sleeps 250 to 499 microseconds. From count 19 on the spread stays at 5000,
  // giving 250 to 5249.
  const unsigned spread = 250u * static_cast<unsigned>(std::min(count + 1, 20));
  std::this_thread::sleep_for(std::chrono::microseconds(250 + jitter() % spread));
  return 1;
}

}  // namespace

Database::Database(const std::string& path, int flags) {
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The handle carries the message even when opening failed; it must still be closed.
    StoreError err = error(rc);
    // The destructor does not run when the constructor throws, so the handle is released here,
    // after its message has been taken.
    sqlite3_close(db_);
    db_ = nullptr;
    throw err;
  }
  // Codes then carry detail beyond the primary error; the comparisons with OK, ROW and DONE are
  // unaffected.
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_handler(db_, wait_for_lock, nullptr);
}

Database& Database::operator=(Database&& other) noexcept {
  // A self-move would otherwise close the handle and then keep using it.
  if (this != &other) {
    sqlite3_close(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Database::~Database() {
  // Closing null does nothing, which covers moved-from and default objects. Statements must be
  // gone by now, since sqlite3_close refuses while one is unfinalized.
  sqlite3_close(db_);
}

StoreError Database::error(int rc) const {
  // Without a handle or a message, the generic text for the code is used.
  const char* msg = db_ ? sqlite3_errmsg(db_) : nullptr;
  return database_error(msg && *msg ? msg : sqlite3_errstr(rc));
}

void Database::exec_batch(std::string_view sql) {
  while (!sql.empty()) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    if (rc != SQLITE_OK) throw error(rc);
    if (raw == nullptr) return;  // only whitespace and comments were left
    // The temporary finalizes this statement before the next is compiled, even when run throws.
    // Statements already run keep their effect unless the caller opened a transaction.
    Statement(*this, raw).run();
    sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
  }
}

Statement Database::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // Compiles the first statement in the text and ignores what follows; exec_batch handles scripts.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    // Negative when the error belongs to no particular place in the text. For "SELECT x" with an
    // unknown x, the message ends "in SELECT x at offset 7".
    int offset = sqlite3_error_offset(db_);
    std::string msg = sqlite3_errmsg(db_);
    if (offset >= 0) {
      throw database_error(msg + " in " + std::string(sql) + " at offset " + std::to_string(offset));
    }
    throw database_error(msg);
  }
  // Empty text or a lone comment compiles without an error but yields no statement.
  if (raw == nullptr) throw database_error("not an SQL statement: " + std::string(sql));
  return Statement(*this, raw);
}

void Database::exec(std::string_view sql) {
  prepare(sql).run();
}

void Database::rollback_if_open() noexcept {
  // Some failures make SQLite roll back by itself, and a second ROLLBACK would then be an error.
  // This runs while another exception is being handled, so it uses the C calls directly and
  // ignores their failure, letting the original error travel on.
  if (!sqlite3_get_autocommit(db_)) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, "ROLLBACK", -1, &raw, nullptr) == SQLITE_OK) sqlite3_step(raw);
    sqlite3_finalize(raw);
  }
}

void Statement::check_bind(int rc) {
  if (rc != SQLITE_OK) throw db_->error(rc);
}

Statement& Statement::bind(int index, std::int64_t value) {
  check_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may die before the
  // statement is stepped.
  check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  if (!text) {
    check_bind(sqlite3_bind_null(stmt_, index));
    return *this;
  }
  return bind(index, std::string_view(*text));
}

Statement& Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  check_bind(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

bool Statement::step(StoreErrorKind failure_kind) {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Takes over the inner part of the Database error under the kind the caller asked for.
  throw StoreError(failure_kind, db_->error(rc).inner());
}

// Rows are discarded; going on to the end is what completes the statement.
void Statement::run() {
  while (step()) {
  }
}

void Statement::step_one() {
  if (!step()) throw database_error("Query returned no rows");
}

std::int64_t Statement::returned_id() {
  step_one();
  // Read before run, which steps past the row and finishes the insert.
  const std::int64_t id = int64_at(0);
  run();
  return id;
}

int Statement::index(std::string_view name) {
  // Names are fetched at the first lookup and reused for later rows. Matching is exact, including
  // case, and the first of two equal names wins.
  if (names_.empty()) {
    int count = sqlite3_column_count(stmt_);
    for (int i = 0; i < count; ++i) names_.emplace_back(sqlite3_column_name(stmt_, i));
  }
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return static_cast<int>(i);
  }
  throw deserialize_error("Invalid column name: " + std::string(name));
}

StoreError Statement::type_error(int index, int expected) {
  return deserialize_error(std::string("Invalid column type ") + type_name(column_type(index)) +
                           " at index: " + std::to_string(index) + ", name: " +
                           sqlite3_column_name(stmt_, index) + " (expected " + type_name(expected) + ")");
}

std::int64_t Statement::int64_at(int i) {
  // Without this check SQLite would turn the text "12abc" into 12.
  if (column_type(i) != SQLITE_INTEGER) throw type_error(i, SQLITE_INTEGER);
  return sqlite3_column_int64(stmt_, i);
}

std::string Statement::text_at(int i) {
  if (column_type(i) != SQLITE_TEXT) throw type_error(i, SQLITE_TEXT);
  // Text is fetched before its length, so the length refers to that same form; using it keeps
  // embedded zero bytes.
  auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
}

std::int64_t Statement::int64(std::string_view name) {
  return int64_at(index(name));
}

std::uint32_t Statement::uint32(std::string_view name) {
  int i = index(name);
  std::int64_t value = int64_at(i);
  // A plain cast would turn -1 into 4294967295.
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
    throw deserialize_error("Integer " + std::to_string(value) +
                            " out of range at index: " + std::to_string(i) + ", name: " + std::string(name));
  }
  return static_cast<std::uint32_t>(value);
}

std::string Statement::text(std::string_view name) {
  return text_at(index(name));
}

// Accepts NULL as absent but still throws for a number or blob, unlike text_if_text, which answers
// nothing for those too.
std::optional<std::string> Statement::optional_text(std::string_view name) {
  int i = index(name);
  if (column_type(i) == SQLITE_NULL) return std::nullopt;
  return text_at(i);
}

std::optional<std::string> Statement::text_if_text(std::string_view name) {
  int i = index(name);
  if (column_type(i) != SQLITE_TEXT) return std::nullopt;
  return text_at(i);
}

std::vector<std::uint8_t> Statement::blob(std::string_view name) {
  int i = index(name);
  if (column_type(i) != SQLITE_BLOB) throw type_error(i, SQLITE_BLOB);
  auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
  // An empty blob comes back as a null pointer with length 0, which gives an empty vector.
  return std::vector<std::uint8_t>(data, data + sqlite3_column_bytes(stmt_, i));
}

}  // namespace qx::store
