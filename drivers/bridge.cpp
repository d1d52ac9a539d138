#include "drivers/bridge.h"

#include <chrono>
#include <cstring>

#include "database/encode.h"
#include "support/utf8.h"

namespace qx::drivers {
namespace {

// Driver texts should be UTF-8; anything else is shown with replacement characters rather than passed on.
std::string copy_text(const char* ptr, std::size_t len) {
  if (!ptr || len == 0) return {};
  std::string_view s(ptr, len);
  return is_valid_utf8(s) ? std::string(s) : utf8_lossy(s);
}

template <class T>
T scalar(std::uint64_t bits) {
  T out;
  std::memcpy(&out, &bits, sizeof(T));
  return out;
}

DriverCell fixed(std::uint8_t tag, std::uint8_t width, const QxValue& v) {
  DriverCell c;
  c.tag = tag;
  c.width = width;
  std::memcpy(&c.bits, v.payload.bytes, sizeof c.bits);
  return c;
}

DriverCell bytes(DriverCell::Kind kind, const QxValue& v) {
  DriverCell c;
  c.kind = kind;
  c.data = static_cast<const char*>(v.payload.ptr);
  c.len = c.data ? static_cast<std::size_t>(v.len) : 0;
  return c;
}

// 0 NULL, 1 integer, 2 float, 3 blob, 4 and every tag above it text.
DriverCell sqlite_family_cell(const QxValue& v) {
  switch (v.tag) {
    case QX_SQLITE_NULL: return fixed(db::tag::Null, 0, v);
    case QX_SQLITE_INTEGER: return fixed(db::tag::I64, 8, v);
    case QX_SQLITE_FLOAT: return fixed(db::tag::F64, 8, v);
    case QX_SQLITE_BLOB: return bytes(DriverCell::Kind::Blob, v);
    default: return bytes(DriverCell::Kind::Text, v);
  }
}

// A tag above 13 is outside the interface: it reads as NULL rather than guessing at its payload.
DriverCell duckdb_cell(const QxValue& v) {
  namespace tag = db::tag;
  switch (v.tag) {
    case QX_DUCK_BOOL: return fixed(v.payload.bytes[0] != 0 ? tag::True : tag::False, 0, v);
    case QX_DUCK_I8: return fixed(tag::I8, 1, v);
    case QX_DUCK_I16: return fixed(tag::I16, 2, v);
    case QX_DUCK_I32: return fixed(tag::I32, 4, v);
    case QX_DUCK_I64: return fixed(tag::I64, 8, v);
    case QX_DUCK_U8: return fixed(tag::U8, 1, v);
    case QX_DUCK_U16: return fixed(tag::U16, 2, v);
    case QX_DUCK_U32: return fixed(tag::U32, 4, v);
    case QX_DUCK_U64: return fixed(tag::U64, 8, v);
    case QX_DUCK_F32: return fixed(tag::F32, 4, v);
    case QX_DUCK_F64: return fixed(tag::F64, 8, v);
    case QX_DUCK_TEXT: return bytes(DriverCell::Kind::Text, v);
    case QX_DUCK_BLOB: return bytes(DriverCell::Kind::Blob, v);
    default: return fixed(tag::Null, 0, v);
  }
}

db::SqlValue model_value(const DriverCell& c) {
  namespace tag = db::tag;
  if (c.kind == DriverCell::Kind::Text) return copy_text(c.data, c.len);
  if (c.kind == DriverCell::Kind::Blob) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(c.data);
    return c.len ? db::SqlBytes(p, p + c.len) : db::SqlBytes{};
  }
  switch (c.tag) {
    case tag::True: return true;
    case tag::False: return false;
    case tag::I8: return scalar<std::int8_t>(c.bits);
    case tag::I16: return scalar<std::int16_t>(c.bits);
    case tag::I32: return scalar<std::int32_t>(c.bits);
    case tag::I64: return scalar<std::int64_t>(c.bits);
    case tag::U8: return scalar<std::uint8_t>(c.bits);
    case tag::U16: return scalar<std::uint16_t>(c.bits);
    case tag::U32: return scalar<std::uint32_t>(c.bits);
    case tag::U64: return scalar<std::uint64_t>(c.bits);
    case tag::F32: return scalar<float>(c.bits);
    case tag::F64: return scalar<double>(c.bits);
    default: return {};
  }
}

db::QueryResult read_model(DriverRows& rows) {
  db::QueryResult out;
  out.columns = rows.columns();
  const std::size_t n = rows.column_count();
  while (rows.next()) {
    db::Row row;
    row.reserve(n);
    for (std::size_t c = 0; c < n; ++c) row.push_back(rows.value(c));
    out.rows.push_back(std::move(row));
  }
  out.rows_affected = rows.rows_affected();
  out.duration = rows.duration();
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

// qx_free_query is looked up before the query runs, so a library without it fails before a result exists;
// the result is freed on every path after that.
DriverRows::DriverRows(const DriverLibrary& library, void* handle, std::string_view sql, TagTable table)
    : library_(library),
      table_(table),
      start_(std::chrono::steady_clock::now()),
      result_(nullptr, FreeResult{resolve_driver_fn<qx_free_query_fn>(library, "qx_free_query")}) {
  auto query = find_driver_fn<qx_query_stream_fn>(library, "qx_query_stream");
  step_ = find_driver_fn<qx_query_step_fn>(library, "qx_query_step");
  cell_ = find_driver_fn<qx_query_cell_fn>(library, "qx_query_cell");
  if (!query || !step_ || !cell_) {
    query = resolve_driver_fn<qx_query_fn>(library, "qx_query");
    step_ = nullptr;
  }
  QxErrorText error{};
  void* result = query(handle, sql.data(), sql.size(), &error);
  if (result) result_.reset(result);
  take_driver_error(library, error);
  if (!result) throw DriverError::driver("the driver returned no result");
  meta_fn_ = resolve_driver_fn<qx_query_meta_fn>(library, "qx_query_meta");
  meta_ = meta_fn_(result);
  auto query_column = resolve_driver_fn<qx_query_column_fn>(library, "qx_query_column");
  columns_.reserve(meta_.columns);
  for (std::uint64_t i = 0; i < meta_.columns; ++i) {
    const QxColumn column = query_column(result, i);
    columns_.push_back({copy_text(column.name, column.name_len), copy_text(column.type, column.type_len)});
  }
  if (!step_) value_ = resolve_driver_fn<qx_query_value_fn>(library, "qx_query_value");
}

bool DriverRows::next() {
  if (!step_) {
    if (row_ >= meta_.rows) return false;
    ++row_;
    return true;
  }
  QxErrorText error{};
  const std::int32_t step = step_(result_.get(), &error);
  take_driver_error(library_, error);
  if (step > 0) return true;
  if (step < 0) throw DriverError::driver("the driver failed between rows");
  meta_ = meta_fn_(result_.get());
  return false;
}

DriverCell DriverRows::cell(std::size_t column) const {
  const QxValue v = step_ ? cell_(result_.get(), column) : value_(result_.get(), row_ - 1, column);
  return table_ == TagTable::DuckDb ? duckdb_cell(v) : sqlite_family_cell(v);
}

db::SqlValue DriverRows::value(std::size_t column) const { return model_value(cell(column)); }

std::uint64_t DriverRows::rows_affected() const { return meta_.rows_affected; }

std::uint32_t DriverRows::duration() const {
  return table_ == TagTable::DuckDb ? meta_.duration_ms : millis_since(start_);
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
  return read_driver_query(c, sql, read_model);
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
  return read_duckdb_query(c, sql, read_model);
}

void duckdb_execute(const DuckDbDriverConnection& c, std::string_view sql) {
  call_text(c.library, c.handle, "qx_execute", sql);
}

}  // namespace qx::drivers
