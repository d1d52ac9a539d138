/*
 * Runs SQL text on a SQLite handle and gives back rows, change counts or ready reply bytes. A
 * caller's text goes through prepare(), which accepts one statement, and each_row() then steps it,
 * handing rows to model_row() for the row model or to encode_row() for the reply documents.
 * Scripts given to open() take another path, run_batch(), which compiles and runs one statement
 * after another. Failures are thrown as DatabaseError, with the message copied out of the handle
 * before a later call on it can replace it.
 */
#include "db/sqlite/sqlite.h"

#include <climits>
#include <filesystem>

#include "db/result_names.h"
#include "result/error.h"
#include "support/utf8.h"

namespace qx::db::sqlite {
namespace {

// NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use one handle
// at the same time. URI makes names that start with "file:" be parsed as URIs.
constexpr int kOpenReadOnly = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int kOpenReadWrite =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// Without the CREATE flag a missing file fails with SQLITE_CANTOPEN, which open() turns into a
// message naming the file.
constexpr int kOpenReadWriteExisting = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// A statement that meets another connection's lock keeps retrying for this long before it fails as
// busy, and blocks its thread meanwhile.
constexpr int kBusyTimeoutMs = 5000;

[[noreturn]] void fail(std::string message) {
  throw DatabaseError::sqlite(std::move(message));
}
// Call this straight after the failing call: the message belongs to the handle, and the next call
// on it may replace it.
[[noreturn]] void fail_last(sqlite3* db) {
  fail(sqlite3_errmsg(db));
}

struct Finalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

// One prepare; a null statement means the text held only white space or comments.
Statement prepare_one(sqlite3* db, std::string_view whole, std::size_t from, std::size_t* tail_at) {
  sqlite3_stmt* raw = nullptr;
  const char* begin = whole.data() + from;
  const char* tail = nullptr;
  // The cast to int holds because callers run check_text() first. The tail pointer SQLite sets
  // points into `whole`, so positions can be counted from the start of the full text.
  int rc = sqlite3_prepare_v3(db, begin, static_cast<int>(whole.size() - from), 0, &raw, &tail);
  Statement stmt(raw);
  if (rc != SQLITE_OK) {
    // SQLite counts the offset from `begin`, so `from` is added: an error at byte 7 of a statement
    // that starts at byte 10 is reported at offset 17. A negative offset means the error has no
    // place in the text.
    int offset = sqlite3_error_offset(db);
    if (offset < 0) fail_last(db);
    fail(std::string(sqlite3_errmsg(db)) + " in " + std::string(whole) + " at offset " +
         std::to_string(from + static_cast<std::size_t>(offset)));
  }
  *tail_at = tail ? static_cast<std::size_t>(tail - whole.data()) : whole.size();
  return stmt;
}

// SQLite reads a text only up to a NUL byte: whatever follows one would be dropped without a word.
void check_text(std::string_view sql) {
  // INT_MAX bytes still pass and one more is refused, since the length goes to SQLite as an int.
  // No call on the handle has failed here, so the text comes from the error code alone.
  if (sql.size() >= std::size_t{INT_MAX} + 1) fail(sqlite3_errstr(SQLITE_TOOBIG));
  if (auto nul = sql.find('\0'); nul != std::string_view::npos) {
    fail("SQL text contains a NUL character at position " + std::to_string(nul));
  }
}

// Exactly one statement, without parameters.
Statement prepare(sqlite3* db, std::string_view sql) {
  check_text(sql);
  std::size_t tail = 0;
  // The statement stays null when the text holds nothing to run. That is not an error:
  // columns_of() then gives no columns, each_row() no rows, and execute() returns at once.
  Statement stmt = prepare_one(db, sql, 0, &tail);
  // Empty statements (";") before the real one are not a second statement.
  for (std::size_t at = 0; !stmt && tail > at && tail < sql.size();) {
    at = tail;
    stmt = prepare_one(db, sql, at, &tail);
  }
  // The rest is compiled, not searched for a semicolon, so "SELECT 1; -- done" passes and "SELECT
  // 1; SELECT 2" is refused. Because nothing has run yet, a rest that doesn't compile reports its
  // own error instead: in "CREATE TABLE t (a); SELECT * FROM t" that is the missing table.
  if (tail < sql.size()) {
    std::size_t ignored = 0;
    if (prepare_one(db, sql, tail, &ignored)) fail("Multiple statements provided");
  }
  if (stmt) {
    // SQLite returns the highest parameter index, not how many are written: "?1" and "?3" together
    // need 3. An unbound parameter would silently read as NULL, hence the refusal.
    if (int needed = sqlite3_bind_parameter_count(stmt.get()); needed != 0) {
      fail("Wrong number of parameters passed to query. Got 0, needed " + std::to_string(needed));
    }
  }
  return stmt;
}

// Names and declared types are shown, never interpreted: invalid bytes become U+FFFD instead of failing.
std::string display_text(const char* text) {
  // SQLite gives no declared type for an expression such as count(*), so its type is shown as
  // empty.
  if (!text) return {};
  std::string_view s(text);
  return qx::is_valid_utf8(s) ? std::string(s) : qx::utf8_lossy(s);
}

std::vector<Column> columns_of(sqlite3_stmt* stmt) {
  std::vector<Column> columns;
  if (!stmt) return columns;
  // The columns come from the compiled statement, so a query without rows still reports them.
  int n = sqlite3_column_count(stmt);
  columns.reserve(n);
  for (int i = 0; i < n; ++i) {
    columns.push_back(
        {display_text(sqlite3_column_name(stmt, i)), display_text(sqlite3_column_decltype(stmt, i))});
  }
  return columns;
}

std::string_view cell_text(sqlite3_stmt* stmt, int i) {
  // The text must be fetched before its size, because fetching may convert the value to UTF-8 and
  // change its length. The view points into SQLite's memory and ends with the next step on the
  // statement. Taking the size from SQLite keeps NUL bytes inside the value.
  const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
  std::string_view s(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
  if (!qx::is_valid_utf8(s)) fail("Text value in column " + std::to_string(i) + " is not valid UTF-8");
  return s;
}

std::pair<const void*, std::size_t> cell_blob(sqlite3_stmt* stmt, int i) {
  // An empty blob comes back as a null pointer with size 0, so the pointer alone doesn't tell it
  // from NULL; callers look at the column type.
  const void* data = sqlite3_column_blob(stmt, i);
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))};
}

// Steps to the end, handing each row to `on_row`; a failed step resets and reports SQLite's error.
template <class OnRow>
void each_row(sqlite3* db, sqlite3_stmt* stmt, OnRow&& on_row) {
  if (!stmt) return;
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return;
    if (rc != SQLITE_ROW) {
      // Copy the message before the reset, which may replace it.
      std::string message = sqlite3_errmsg(db);
      sqlite3_reset(stmt);
      fail(std::move(message));
    }
    on_row(stmt);
  }
}

Row model_row(sqlite3_stmt* stmt) {
  int n = sqlite3_column_count(stmt);
  Row row;
  row.reserve(n);
  for (int i = 0; i < n; ++i) {
    // SQLite types each value, not the column, so one column can hold an integer in one row and
    // text in the next. Text and blobs are copied here, as their memory is gone after the next
    // step.
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER:
        row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
        break;
      case SQLITE_FLOAT:
        row.emplace_back(sqlite3_column_double(stmt, i));
        break;
      case SQLITE_TEXT:
        row.emplace_back(std::string(cell_text(stmt, i)));
        break;
      case SQLITE_BLOB: {
        auto [data, size] = cell_blob(stmt, i);
        auto* bytes = static_cast<const std::uint8_t*>(data);
        row.emplace_back(SqlBytes(bytes, bytes + size));
        break;
      }
      default:
        row.emplace_back();
    }
  }
  return row;
}

// One cell between the size pass and the write pass; numbers are read again from the statement.
struct Cell {
  int type;
  // Points into the statement's memory, so both passes must finish before the next step.
  const void* data;
  std::size_t size;
};

// Encodes one row straight into `out`, with the same item layout as model_row followed by the encoder.
// `cells` is the statement's scratch, kept across rows.
void encode_row(sqlite3_stmt* stmt, std::vector<Cell>& cells, EncodedRows& out) {
  int n = sqlite3_column_count(stmt);
  cells.resize(static_cast<std::size_t>(n));
  // The first pass adds up the exact size: a row (7, 'ab', NULL) takes header_size(3) + 9 +
  // text_size(2) + 1.
  std::size_t size = header_size(static_cast<std::uint64_t>(n));
  for (int i = 0; i < n; ++i) {
    Cell& cell = cells[i];
    // Read the type first: SQLite leaves it undefined once a value has been converted.
    cell = {sqlite3_column_type(stmt, i), nullptr, 0};
    if (cell.type == SQLITE_TEXT) {
      auto s = cell_text(stmt, i);
      cell.data = s.data();
      cell.size = s.size();
      size += text_size(s.size());
    } else if (cell.type == SQLITE_BLOB) {
      std::tie(cell.data, cell.size) = cell_blob(stmt, i);
      size += text_size(cell.size);
    } else {
      // NULL is a lone tag byte; a number is a tag and eight bytes.
      size += cell.type == SQLITE_NULL ? 1 : 9;
    }
  }
  // Invalid text has already thrown in the first pass, so no half-written row is left in `out`.
  // From here each cell must be written in the form it was measured in.
  Writer w(out.append(size));
  w.length_header(Family::Array, static_cast<std::uint64_t>(n));
  for (int i = 0; i < n; ++i) {
    const Cell& cell = cells[i];
    switch (cell.type) {
      case SQLITE_INTEGER:
        w.fixed(tag::I64, static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
        break;
      case SQLITE_FLOAT:
        w.fixed(tag::F64, sqlite3_column_double(stmt, i));
        break;
      case SQLITE_TEXT:
        w.str({static_cast<const char*>(cell.data), cell.size});
        break;
      case SQLITE_BLOB:
        w.blob(cell.data, cell.size);
        break;
      default:
        w.byte(tag::Null);
    }
  }
  out.end_row();
}

void encode_rows(sqlite3* db, sqlite3_stmt* stmt, EncodedRows& rows) {
  std::vector<Cell> cells;
  each_row(db, stmt, [&](sqlite3_stmt* s) { encode_row(s, cells, rows); });
}

void run_batch(sqlite3* db, std::string_view sql) {
  check_text(sql);
  std::size_t at = 0;
  while (at < sql.size()) {
    std::size_t tail = 0;
    // Each statement is compiled after the ones before it have run, so "CREATE TABLE t (a); INSERT
    // INTO t VALUES (1)" works. There is no surrounding transaction: what ran before a failure
    // stays.
    Statement stmt = prepare_one(db, sql, at, &tail);
    each_row(db, stmt.get(), [](sqlite3_stmt*) {});
    // Stops if SQLite made no progress, which would otherwise loop forever.
    if (tail <= at) break;
    at = tail;
  }
}

}  // namespace

Handle open(const std::string& path, bool readonly, const std::optional<std::string>& initial,
            Create create) {
  // SQLite takes the path as a C string, so a NUL would make it open the shorter name before it.
  if (auto nul = path.find('\0'); nul != std::string::npos) {
    fail("Path contains a NUL character at position " + std::to_string(nul));
  }
  if (path.empty()) fail("The path of the SQLite file is empty");
  sqlite3* raw = nullptr;
  const int flags = readonly                ? kOpenReadOnly
                    : create == Create::Yes ? kOpenReadWrite
                                            : kOpenReadWriteExisting;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails, so it is owned before the result
  // is checked.
  Handle db(raw);
  if (rc != SQLITE_OK) {
    std::error_code ec;
    // The low byte of an extended code is its primary code: 526 & 0xFF is 14, SQLITE_CANTOPEN. A
    // "file:" URI is not a plain path to look up, and if the lookup itself fails SQLite's own
    // message is used.
    if ((rc & 0xFF) == SQLITE_CANTOPEN && !path.starts_with("file:") && !std::filesystem::exists(path, ec) &&
        !ec)
      fail("The file " + path + " does not exist");
    if (!db) fail(sqlite3_errstr(rc));
    fail_last(db.get());
  }
  // Set before the initial script, so that it also waits for locks.
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  if (initial) run_batch(db.get(), *initial);
  return db;
}

QueryResult query(sqlite3* db, std::string_view sql, std::int64_t start_ns) {
  Statement stmt = prepare(db, sql);
  QueryResult result;
  result.columns = columns_of(stmt.get());
  each_row(db, stmt.get(), [&](sqlite3_stmt* s) { result.rows.push_back(model_row(s)); });
  // Read after the last step, since a write with RETURNING gives rows as well and its count is set
  // when it ends.
  result.rows_affected = static_cast<std::uint64_t>(sqlite3_changes64(db));
  result.duration = elapsed_millis(start_ns);
  return result;
}

RowList select(sqlite3* db, std::string_view sql) {
  return std::move(query(db, sql, monotonic_ns()).rows);
}

void execute(sqlite3* db, std::string_view sql) {
  Statement stmt = prepare(db, sql);
  if (!stmt) return;
  // One step is enough to run a statement that returns nothing. The refusal depends on a row
  // arriving: "SELECT 1" fails, while "SELECT 1 WHERE 0" passes.
  int rc = sqlite3_step(stmt.get());
  std::string message = rc == SQLITE_DONE || rc == SQLITE_ROW ? "" : sqlite3_errmsg(db);
  sqlite3_reset(stmt.get());
  if (rc == SQLITE_ROW) fail("Execute returned results - did you mean to call query?");
  if (rc != SQLITE_DONE) fail(std::move(message));
}

void transaction(sqlite3* db, const std::vector<std::string>& sqls) {
  counted_transaction(db, sqls, {});
}

std::optional<CountMismatch> counted_transaction(sqlite3* db, const std::vector<std::string>& sqls,
                                                 const ExpectedCounts& expected) {
  // Stays outside the try: if BEGIN fails because the user already has a transaction open, the
  // handler must not roll that one back.
  execute(db, "BEGIN DEFERRED");
  try {
    auto mismatch = first_count_mismatch(sqls, expected, [db](const std::string& sql) {
      execute(db, sql);
      // The count has to be read before the next statement replaces it.
      return static_cast<std::uint64_t>(sqlite3_changes64(db));
    });
    // A mismatch is a normal result: it is rolled back and returned, not thrown.
    execute(db, mismatch ? "ROLLBACK" : "COMMIT");
    return mismatch;
  } catch (...) {
    // A failed COMMIT can leave the transaction open too; its own outcome is not what the user asked about.
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    // The first error goes on to the caller. The autocommit test is there because SQLite itself
    // rolls back on some errors, such as a full disk, which leaves nothing to undo.
    throw;
  }
}

ByteBuffer query_reply(sqlite3* db, std::string_view sql, std::int64_t start_ns,
                       std::shared_ptr<FirstRows> first) {
  Statement stmt = prepare(db, sql);
  std::vector<Column> columns = columns_of(stmt.get());
  EncodedRows rows(query_head_size(columns));
  // Set up before the first row is encoded, so that `first` can be offered rows from the start.
  rows.show_first_rows(std::move(first), columns);
  encode_rows(db, stmt.get(), rows);
  auto changes = static_cast<std::uint64_t>(sqlite3_changes64(db));
  return encode_query_document(columns, std::move(rows), changes, elapsed_millis(start_ns));
}

ByteBuffer select_reply(sqlite3* db, std::string_view sql) {
  Statement stmt = prepare(db, sql);
  EncodedRows rows;
  encode_rows(db, stmt.get(), rows);
  return encode_select_document(std::move(rows));
}

}  // namespace qx::db::sqlite
