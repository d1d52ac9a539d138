#include "drivers/bridge.h"

#include <chrono>
#include <cstring>

#include "support/utf8.h"

namespace qx::drivers {
namespace {

// Driver texts should be UTF-8; anything else is shown with replacement characters rather than passed on.
std::string copy_text(const char* ptr, std::size_t len) {
  if (!ptr || len == 0) return {};
  std::string_view s(ptr, len);
  return is_valid_utf8(s) ? std::string(s) : utf8_lossy(s);
}

db::SqlBytes copy_bytes(const void* ptr, std::size_t len) {
  const auto* p = static_cast<const std::uint8_t*>(ptr);
  return len ? db::SqlBytes(p, p + len) : db::SqlBytes{};
}

template <class T>
T scalar(const QxValue& v) {
  T out;
  std::memcpy(&out, v.payload.bytes, sizeof(T));
  return out;
}

db::SqlValue sqlite_family_value(const QxValue& v) {
  switch (v.tag) {
    case QX_SQLITE_NULL: return {};
    case QX_SQLITE_INTEGER: return scalar<std::int64_t>(v);
    case QX_SQLITE_FLOAT: return scalar<double>(v);
    case QX_SQLITE_BLOB: return copy_bytes(v.payload.ptr, v.len);
    default: return copy_text(static_cast<const char*>(v.payload.ptr), v.len);
  }
}

// A tag above 13 is outside the interface: it reads as NULL rather than guessing at its payload.
db::SqlValue duckdb_value(const QxValue& v) {
  switch (v.tag) {
    case QX_DUCK_BOOL: return v.payload.bytes[0] != 0;
    case QX_DUCK_I8: return scalar<std::int8_t>(v);
    case QX_DUCK_I16: return scalar<std::int16_t>(v);
    case QX_DUCK_I32: return scalar<std::int32_t>(v);
    case QX_DUCK_I64: return scalar<std::int64_t>(v);
    case QX_DUCK_U8: return scalar<std::uint8_t>(v);
    case QX_DUCK_U16: return scalar<std::uint16_t>(v);
    case QX_DUCK_U32: return scalar<std::uint32_t>(v);
    case QX_DUCK_U64: return scalar<std::uint64_t>(v);
    case QX_DUCK_F32: return scalar<float>(v);
    case QX_DUCK_F64: return scalar<double>(v);
    case QX_DUCK_TEXT: return copy_text(static_cast<const char*>(v.payload.ptr), v.len);
    case QX_DUCK_BLOB: return copy_bytes(v.payload.ptr, v.len);
    default: return {};
  }
}

// Runs one query through the result entry points. qx_free_query is looked up before the query runs, so a
// library without it fails before a result exists; the result is freed on every path after that.
template <class ToValue>
db::QueryResult run_query(const DriverLibrary& library, void* handle, std::string_view sql, ToValue to_value,
                          QxQueryMeta& meta) {
  db::QueryResult out;
  auto free_query = resolve_driver_fn<qx_free_query_fn>(library, "qx_free_query");
  auto query = resolve_driver_fn<qx_query_fn>(library, "qx_query");
  QxErrorText error{};
  void* result = query(handle, sql.data(), sql.size(), &error);
  take_driver_error(library, error);
  struct Free {
    qx_free_query_fn fn;
    void* result;
    ~Free() {
      if (result) fn(result);
    }
  } free_at_end{free_query, result};
  if (!result) throw DriverError::driver("the driver returned no result");
  auto query_meta = resolve_driver_fn<qx_query_meta_fn>(library, "qx_query_meta");
  meta = query_meta(result);
  auto query_column = resolve_driver_fn<qx_query_column_fn>(library, "qx_query_column");
  out.columns.reserve(meta.columns);
  for (std::uint64_t i = 0; i < meta.columns; ++i) {
    const QxColumn column = query_column(result, i);
    out.columns.push_back({copy_text(column.name, column.name_len), copy_text(column.type, column.type_len)});
  }
  auto query_value = resolve_driver_fn<qx_query_value_fn>(library, "qx_query_value");
  out.rows.reserve(meta.rows);
  for (std::uint64_t r = 0; r < meta.rows; ++r) {
    db::Row row;
    row.reserve(meta.columns);
    for (std::uint64_t c = 0; c < meta.columns; ++c) row.push_back(to_value(query_value(result, r, c)));
    out.rows.push_back(std::move(row));
  }
  out.rows_affected = meta.rows_affected;
  return out;
}

std::uint32_t millis_since(std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return static_cast<std::uint32_t>(ms.count());
}

void call_text(const DriverLibrary& library, void* handle, const char* entry, std::string_view sql) {
  auto fn = resolve_driver_fn<qx_execute_fn>(library, entry);
  QxErrorText error{};
  fn(handle, sql.data(), sql.size(), &error);
  take_driver_error(library, error);
}

}  // namespace

void take_driver_error(const DriverLibrary& library, QxErrorText error) {
  if (!error.ptr) return;
  std::string text = copy_text(error.ptr, error.len);
  auto free_error = resolve_driver_fn<qx_free_error_fn>(library, "qx_free_error");
  free_error(error.ptr, error.len);
  throw DriverError::driver(std::move(text));
}

DriverConnection::~DriverConnection() {
  std::lock_guard guard(mutex_);
  if (poisoned_) return;
  try {
    resolve_driver_fn<qx_close_fn>(library_, "qx_close")(handle_);
  } catch (const DriverError&) {
    // a driver without qx_close: nothing to close with
  }
}

SharedDriverConnection connect_driver(DriverLibrary library, const void* options) {
  auto connect = resolve_driver_fn<qx_connect_options_fn>(library, "qx_connect");
  QxErrorText error{};
  void* handle = connect(options, &error);
  take_driver_error(library, error);
  if (!handle) throw DriverError::driver("the driver opened no connection");
  return std::make_shared<DriverConnection>(std::move(library), handle);
}

void driver_execute_batch(DriverConnection& c, std::string_view sql) {
  c.locked([&](const DriverLibrary& library, void* handle) { call_text(library, handle, "qx_execute_batch", sql); });
}

db::QueryResult driver_query(DriverConnection& c, std::string_view sql) {
  return c.locked([&](const DriverLibrary& library, void* handle) {
    const auto start = std::chrono::steady_clock::now();
    QxQueryMeta meta{};
    db::QueryResult result = run_query(library, handle, sql, sqlite_family_value, meta);
    result.duration = millis_since(start);
    return result;
  });
}

db::RowList driver_query_rows(DriverConnection& c, std::string_view sql) {
  return std::move(driver_query(c, sql).rows);
}

void execute_on(const DriverLibrary& library, void* handle, std::string_view sql) {
  call_text(library, handle, "qx_execute", sql);
}

void driver_execute(DriverConnection& c, std::string_view sql) {
  c.locked([&](const DriverLibrary& library, void* handle) { call_text(library, handle, "qx_execute", sql); });
}

void driver_transaction(DriverConnection& c, const std::vector<std::string>& sqls) {
  c.locked([&](const DriverLibrary& library, void* handle) {
    std::vector<QxStatementText> statements;
    statements.reserve(sqls.size());
    for (const auto& sql : sqls) statements.push_back({sql.data(), sql.size()});
    auto transaction = resolve_driver_fn<qx_transaction_fn>(library, "qx_transaction");
    QxErrorText error{};
    transaction(handle, statements.data(), statements.size(), &error);
    take_driver_error(library, error);
  });
}

DuckDbDriverConnection::~DuckDbDriverConnection() {
  try {
    resolve_driver_fn<qx_close_fn>(library, "qx_close")(handle);
  } catch (const DriverError&) {
  }
}

std::unique_ptr<DuckDbDriverConnection> duckdb_connect_driver(DriverLibrary library, std::string_view path,
                                                              bool readonly) {
  auto connect = resolve_driver_fn<qx_connect_duckdb_fn>(library, "qx_connect");
  QxErrorText error{};
  void* handle = connect(path.data(), path.size(), readonly ? 1 : 0, &error);
  take_driver_error(library, error);
  if (!handle) throw DriverError::driver("the driver opened no connection");
  return std::make_unique<DuckDbDriverConnection>(std::move(library), handle);
}

std::unique_ptr<DuckDbDriverConnection> duckdb_clone(const DuckDbDriverConnection& c) {
  auto clone = resolve_driver_fn<qx_clone_fn>(c.library, "qx_clone");
  QxErrorText error{};
  void* handle = clone(c.handle, &error);
  take_driver_error(c.library, error);
  if (!handle) throw DriverError::driver("the driver opened no connection");
  return std::make_unique<DuckDbDriverConnection>(c.library, handle);
}

db::QueryResult duckdb_query(const DuckDbDriverConnection& c, std::string_view sql) {
  QxQueryMeta meta{};
  db::QueryResult result = run_query(c.library, c.handle, sql, duckdb_value, meta);
  result.duration = meta.duration_ms;
  return result;
}

void duckdb_execute(const DuckDbDriverConnection& c, std::string_view sql) {
  call_text(c.library, c.handle, "qx_execute", sql);
}

}  // namespace qx::drivers
