// The DuckDB driver library: the qx_ interface over libduckdb's C API. Calls on one connection are
// serialised here, since the program calls one connection from several threads; qx_clone gives a second
// connection to the same database, which runs alongside. Values of types without a tag of their own
// (DECIMAL, dates and times, HUGEINT, UUID, nested types) go out as DuckDB's text for them.

#define QX_DRIVER_LIBRARY
#include "drivers/qx_driver.h"
#include "drivers/engines/driver_result.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/engines/duckdb_api.h"

// The entry points are looked up by name with dlsym, so they need C linkage, which leaves the
// names unmangled, and default visibility, which keeps them exported when the library is built
// with hidden symbols.
#define QX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Owns one open DuckDB instance. Connections hold it through shared_ptr, so the instance closes
// when the last of them lets go.
struct Database {
  duckdb_database db = nullptr;
  ~Database() {
    if (db) duckdb_close(&db);
  }
};

// One database instance per file and mode in the process, shared by every connection to it: two instances
// of one file would each assume they own it.
std::mutex instances_mutex;
// Weak pointers, so the map itself keeps no database open: once the last connection is gone the
// entry expires, and the next open replaces it. The mode is part of the key because read-only
// access is set when the instance is opened.
std::map<std::pair<std::string, bool>, std::weak_ptr<Database>> instances;

// What the program holds as an opaque connection pointer. The destructor body disconnects before
// any member is destroyed, so the share in the database is dropped only after the connection that
// depends on it has ended.
struct Connection {
  std::shared_ptr<Database> database;
  duckdb_connection conn = nullptr;
  std::mutex mutex;
  ~Connection() { duckdb_disconnect(&conn); }
};

using qx_driver::Cell;
using qx_driver::Result;
using qx_driver::set_error;

// Gives the type name reported for a column. The strings are literals, so the pointers stay valid
// while the library is loaded.
const char* type_name(duckdb_type type) {
  switch (type) {
    case DUCKDB_TYPE_BOOLEAN: return "BOOLEAN";
    case DUCKDB_TYPE_TINYINT: return "TINYINT";
    case DUCKDB_TYPE_SMALLINT: return "SMALLINT";
    case DUCKDB_TYPE_INTEGER: return "INTEGER";
    case DUCKDB_TYPE_BIGINT: return "BIGINT";
    case DUCKDB_TYPE_UTINYINT: return "UTINYINT";
    case DUCKDB_TYPE_USMALLINT: return "USMALLINT";
    case DUCKDB_TYPE_UINTEGER: return "UINTEGER";
    case DUCKDB_TYPE_UBIGINT: return "UBIGINT";
    case DUCKDB_TYPE_FLOAT: return "FLOAT";
    case DUCKDB_TYPE_DOUBLE: return "DOUBLE";
    case DUCKDB_TYPE_TIMESTAMP: return "TIMESTAMP";
    case DUCKDB_TYPE_DATE: return "DATE";
    case DUCKDB_TYPE_TIME: return "TIME";
    case DUCKDB_TYPE_INTERVAL: return "INTERVAL";
    case DUCKDB_TYPE_HUGEINT: return "HUGEINT";
    case DUCKDB_TYPE_UHUGEINT: return "UHUGEINT";
    case DUCKDB_TYPE_VARCHAR: return "VARCHAR";
    case DUCKDB_TYPE_BLOB: return "BLOB";
    case DUCKDB_TYPE_DECIMAL: return "DECIMAL";
    case DUCKDB_TYPE_TIMESTAMP_S: return "TIMESTAMP_S";
    case DUCKDB_TYPE_TIMESTAMP_MS: return "TIMESTAMP_MS";
    case DUCKDB_TYPE_TIMESTAMP_NS: return "TIMESTAMP_NS";
    case DUCKDB_TYPE_ENUM: return "ENUM";
    case DUCKDB_TYPE_LIST: return "LIST";
    case DUCKDB_TYPE_STRUCT: return "STRUCT";
    case DUCKDB_TYPE_MAP: return "MAP";
    case DUCKDB_TYPE_UUID: return "UUID";
    case DUCKDB_TYPE_UNION: return "UNION";
    case DUCKDB_TYPE_BIT: return "BIT";
    case DUCKDB_TYPE_TIME_TZ: return "TIME WITH TIME ZONE";
    case DUCKDB_TYPE_TIMESTAMP_TZ: return "TIMESTAMP WITH TIME ZONE";
    case DUCKDB_TYPE_ARRAY: return "ARRAY";
    case DUCKDB_TYPE_BIGNUM: return "BIGNUM";
    case DUCKDB_TYPE_SQLNULL: return "NULL";
    default: return "UNKNOWN";
  }
}

// Runs `sql` (any number of statements; the last one's result is kept) on c under its lock.
bool run(Connection* c, std::string_view sql, duckdb_result* out, QxErrorText* error) {
  std::string text(sql);
  std::lock_guard lock(c->mutex);
  if (duckdb_query(c->conn, text.c_str(), out) == DuckDBSuccess) return true;
  // The message belongs to the result, so it has to be read before the result is destroyed. A
  // failed query still leaves a result to destroy; callers therefore destroy it only after
  // success.
  const char* message = duckdb_result_error(out);
  set_error(error, message ? message : "DuckDB query failed");
  duckdb_destroy_result(out);
  return false;
}

// Fills one cell from the result. `type` must be the type the result really holds, not the one
// shown to the user: a LIST column that run_query cast arrives here as VARCHAR and takes the text
// branch. Signed integers go into i64, unsigned ones and booleans into u64, and the tag records
// the width.
void copy_cell(Result& r, duckdb_result* res, idx_t col, idx_t row, duckdb_type type, Cell& cell) {
  // Checked first because the value readers return a plain default such as 0 for NULL, which could
  // not be told from a real 0.
  if (duckdb_value_is_null(res, col, row)) {
    cell.tag = QX_DUCK_NULL;
    return;
  }
  switch (type) {
    case DUCKDB_TYPE_BOOLEAN: cell.tag = QX_DUCK_BOOL; cell.u64 = duckdb_value_boolean(res, col, row) ? 1 : 0; return;
    case DUCKDB_TYPE_TINYINT: cell.tag = QX_DUCK_I8; cell.i64 = duckdb_value_int8(res, col, row); return;
    case DUCKDB_TYPE_SMALLINT: cell.tag = QX_DUCK_I16; cell.i64 = duckdb_value_int16(res, col, row); return;
    case DUCKDB_TYPE_INTEGER: cell.tag = QX_DUCK_I32; cell.i64 = duckdb_value_int32(res, col, row); return;
    case DUCKDB_TYPE_BIGINT: cell.tag = QX_DUCK_I64; cell.i64 = duckdb_value_int64(res, col, row); return;
    case DUCKDB_TYPE_UTINYINT: cell.tag = QX_DUCK_U8; cell.u64 = duckdb_value_uint8(res, col, row); return;
    case DUCKDB_TYPE_USMALLINT: cell.tag = QX_DUCK_U16; cell.u64 = duckdb_value_uint16(res, col, row); return;
    case DUCKDB_TYPE_UINTEGER: cell.tag = QX_DUCK_U32; cell.u64 = duckdb_value_uint32(res, col, row); return;
    case DUCKDB_TYPE_UBIGINT: cell.tag = QX_DUCK_U64; cell.u64 = duckdb_value_uint64(res, col, row); return;
    case DUCKDB_TYPE_FLOAT: cell.tag = QX_DUCK_F32; cell.f32 = duckdb_value_float(res, col, row); return;
    case DUCKDB_TYPE_DOUBLE: cell.tag = QX_DUCK_F64; cell.f64 = duckdb_value_double(res, col, row); return;
    case DUCKDB_TYPE_BLOB: {
      // DuckDB allocates this buffer for the caller, so it is released with duckdb_free once
      // put_bytes has taken the bytes.
      duckdb_blob blob = duckdb_value_blob(res, col, row);
      r.put_bytes(cell, QX_DUCK_BLOB, blob.data, blob.size);
      duckdb_free(blob.data);
      return;
    }
    default: {
      char* text = duckdb_value_varchar(res, col, row);
      r.put_bytes(cell, QX_DUCK_TEXT, text, text ? std::strlen(text) : 0);
      duckdb_free(text);
      return;
    }
  }
}

}  // namespace

// Returns the instance for the file, opening it if no live one is registered. An empty name or
// ":memory:" is never shared: two such calls give two separate databases, and only qx_clone
// reaches the same one again.
std::shared_ptr<Database> open_database(const std::string& file, bool readonly, QxErrorText* error) {
  const bool shared = !file.empty() && file != ":memory:";
  // Held across the whole open, so two threads asking for the same new file cannot both miss the
  // map and open it twice.
  std::lock_guard lock(instances_mutex);
  if (shared) {
    // operator[] adds an empty entry for a new key; locking an empty or expired entry gives null,
    // and the code goes on to open the file.
    if (auto existing = instances[{file, readonly}].lock()) return existing;
  }
  duckdb_config config = nullptr;
  if (duckdb_create_config(&config) != DuckDBSuccess) {
    set_error(error, "Could not create the DuckDB configuration");
    return nullptr;
  }
  if (readonly) duckdb_set_config(config, "access_mode", "READ_ONLY");
  auto database = std::make_shared<Database>();
  char* message = nullptr;
  const duckdb_state state = duckdb_open_ext(file.empty() ? nullptr : file.c_str(), &database->db, config, &message);
  duckdb_destroy_config(&config);
  if (state != DuckDBSuccess) {
    set_error(error, message ? message : "Could not open the DuckDB database");
    duckdb_free(message);
    // Cleared so that the Database destructor does not close a handle left by the failed open.
    database->db = nullptr;
    return nullptr;
  }
  if (shared) instances[{file, readonly}] = database;
  return database;
}

// The caller owns the returned connection and gives it back through qx_close. On failure the
// result is null, and dropping `c` also drops its share in the database, closing it if nobody else
// uses it.
QX_EXPORT void* qx_connect(const char* path, size_t path_len, uint8_t readonly, QxErrorText* error) {
  auto database = open_database(std::string(path, path_len), readonly != 0, error);
  if (!database) return nullptr;
  auto c = std::make_unique<Connection>();
  c->database = std::move(database);
  if (duckdb_connect(c->database->db, &c->conn) != DuckDBSuccess) {
    set_error(error, "Could not connect to the DuckDB database");
    return nullptr;
  }
  return c.release();
}

// The new connection has its own mutex, so its calls do not wait for the source's. It holds its
// own share in the database and stays usable after the source is closed.
QX_EXPORT void* qx_clone(void* connection, QxErrorText* error) {
  auto* source = static_cast<Connection*>(connection);
  auto c = std::make_unique<Connection>();
  c->database = source->database;
  if (duckdb_connect(c->database->db, &c->conn) != DuckDBSuccess) {
    set_error(error, "Could not connect to the DuckDB database");
    return nullptr;
  }
  return c.release();
}

// Takes no lock, so no other call may still be using the connection.
QX_EXPORT void qx_close(void* connection) { delete static_cast<Connection*>(connection); }

QX_EXPORT void qx_execute(void* connection, const char* sql, size_t sql_len, QxErrorText* error) {
  duckdb_result result{};
  if (run(static_cast<Connection*>(connection), std::string_view(sql, sql_len), &result, error)) {
    duckdb_destroy_result(&result);
  }
}

namespace {

bool nested(duckdb_type type) {
  return type == DUCKDB_TYPE_LIST || type == DUCKDB_TYPE_STRUCT || type == DUCKDB_TYPE_MAP ||
         type == DUCKDB_TYPE_ARRAY || type == DUCKDB_TYPE_UNION;
}

// The C API reads no nested value as text, so a SELECT that yields nested columns runs as a SELECT of the
// same columns cast to VARCHAR (once: the original is prepared, never run). Texts of several statements
// and other statements run as they are. `types` receives the columns' own types.
bool run_query(Connection* c, std::string_view sql, duckdb_result* out, std::vector<duckdb_type>& types,
               QxErrorText* error) {
  // A copy, because the C API wants NUL-terminated text and `sql` comes as pointer and length.
  std::string text(sql);
  std::lock_guard lock(c->mutex);
  duckdb_prepared_statement prepared = nullptr;
  if (duckdb_prepare(c->conn, text.c_str(), &prepared) != DuckDBSuccess) {
    // A statement that failed to prepare must be destroyed too. DuckDB cannot prepare several
    // statements as one, so the text then goes to duckdb_query, which runs them or reports the
    // real error. `types` stays empty on this path.
    duckdb_destroy_prepare(&prepared);
    if (duckdb_query(c->conn, text.c_str(), out) == DuckDBSuccess) return true;
    const char* message = duckdb_result_error(out);
    set_error(error, message ? message : "DuckDB query failed");
    duckdb_destroy_result(out);
    return false;
  }
  const idx_t columns = duckdb_prepared_statement_column_count(prepared);
  bool any_nested = false;
  for (idx_t i = 0; i < columns; ++i) {
    types.push_back(duckdb_prepared_statement_column_type(prepared, i));
    any_nested = any_nested || nested(types.back());
  }
  if (any_nested && duckdb_prepared_statement_type(prepared) == DUCKDB_STATEMENT_TYPE_SELECT) {
    // A semicolon inside the parentheses of a subquery would be a syntax error, so trailing ones
    // and blanks go: "SELECT [1]; " becomes "SELECT [1]".
    std::string_view inner = sql;
    while (!inner.empty() && (inner.back() == ';' || std::isspace(static_cast<unsigned char>(inner.back()))))
      inner.remove_suffix(1);
    // For "SELECT [1, 2] AS l, 3 AS n" this builds SELECT CAST(#1 AS VARCHAR) AS "l", #2 AS "n"
    // FROM (...). Columns are addressed by position, counted from 1, so duplicate names cause no
    // ambiguity.
    std::string wrapped = "SELECT ";
    for (idx_t i = 0; i < columns; ++i) {
      if (i) wrapped += ", ";
      const std::string at = "#" + std::to_string(i + 1);
      wrapped += nested(types[i]) ? "CAST(" + at + " AS VARCHAR)" : at;
      char* name = duckdb_prepared_statement_column_name(prepared, i);
      std::string quoted = "\"";
      // A quote inside a name is doubled, so a"b is written "a""b".
      for (const char* p = name ? name : ""; *p; ++p) quoted += *p == '"' ? std::string("\"\"") : std::string(1, *p);
      duckdb_free(name);
      wrapped += " AS " + quoted + "\"";
    }
    // The line breaks matter: without the last one, a closing "-- note" in the query would swallow
    // the parenthesis.
    wrapped += " FROM (\n" + std::string(inner) + "\n)";
    duckdb_prepared_statement as_text = nullptr;
    // After the swap `as_text` holds the original, so the destroy below frees whichever statement
    // will not run. If the wrapped text does not prepare, the original is executed instead.
    if (duckdb_prepare(c->conn, wrapped.c_str(), &as_text) == DuckDBSuccess) {
      std::swap(prepared, as_text);
    }
    duckdb_destroy_prepare(&as_text);
  }
  const bool ok = duckdb_execute_prepared(prepared, out) == DuckDBSuccess;
  if (!ok) {
    const char* message = duckdb_result_error(out);
    set_error(error, message ? message : "DuckDB query failed");
    duckdb_destroy_result(out);
  }
  duckdb_destroy_prepare(&prepared);
  return ok;
}

}  // namespace

// Copies the whole result into a Result the caller frees with qx_free_query. The connection's lock
// is held only inside run_query; the copying afterwards reads the finished result. The duration
// covers both, including any wait for the lock.
QX_EXPORT void* qx_query(void* connection, const char* sql, size_t sql_len, QxErrorText* error) {
  const auto start = std::chrono::steady_clock::now();
  duckdb_result res{};
  std::vector<duckdb_type> own_types;
  if (!run_query(static_cast<Connection*>(connection), std::string_view(sql, sql_len), &res, own_types, error)) {
    return nullptr;
  }
  auto r = std::make_unique<Result>();
  const idx_t columns = duckdb_column_count(&res);
  std::vector<duckdb_type> types;
  for (idx_t i = 0; i < columns; ++i) {
    const char* name = duckdb_column_name(&res, i);
    types.push_back(duckdb_column_type(&res, i));
    r->names.emplace_back(name ? name : "");
    // The name comes from the column's own type while reading uses the result's type, so a cast
    // list is still reported as LIST. When the counts differ, as after several statements, the
    // result's type names the column.
    r->types.emplace_back(type_name(own_types.size() == columns ? own_types[i] : types.back()));
  }
  r->rows = duckdb_row_count(&res);
  r->cells.resize(r->rows * columns);
  for (idx_t row = 0; row < r->rows; ++row) {
    // Cells lie row by row: with 3 columns, row 2 and column 1 land at 2 * 3 + 1 = 7.
    for (idx_t col = 0; col < columns; ++col) copy_cell(*r, &res, col, row, types[col], r->cells[row * columns + col]);
  }
  r->rows_affected = duckdb_rows_changed(&res);
  duckdb_destroy_result(&res);
  r->duration_ms = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  return r.release();
}

QX_EXPORT QxQueryMeta qx_query_meta(void* result) { return qx_driver::meta_of(*static_cast<Result*>(result)); }

QX_EXPORT QxColumn qx_query_column(void* result, uint64_t column) {
  return qx_driver::column_of(*static_cast<Result*>(result), column);
}

// The two tags passed are those that copy_cell stores through put_bytes.
QX_EXPORT QxValue qx_query_value(void* result, uint64_t row, uint64_t column) {
  return qx_driver::value_of(*static_cast<Result*>(result), row, column, QX_DUCK_TEXT, QX_DUCK_BLOB);
}

QX_EXPORT void qx_free_query(void* result) { delete static_cast<Result*>(result); }

// Uses std::free, so the text must come from malloc; the length is not needed.
QX_EXPORT void qx_free_error(const char* ptr, size_t) { std::free(const_cast<char*>(ptr)); }
