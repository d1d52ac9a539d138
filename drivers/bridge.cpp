/*
 * Runs SQL through a driver's C entry points and turns the answers into the program's own rows,
 * texts and exceptions. A query builds a DriverRows, which starts the statement and settles how
 * rows are fetched; read_model then drains next_block(), copying each cell before the next block
 * replaces it, and reads the affected-row count and duration last. Error texts go through
 * take_driver_error before a null handle or a negative code is judged, so the driver's own words
 * win over the generic message. SQLite-family calls run inside DriverConnection::locked, DuckDB
 * calls go straight to the handle.
 */
#include "drivers/bridge.h"

#include <chrono>
#include <cstring>

#include "result/encode.h"
#include "support/utf8.h"

namespace qx::drivers {
namespace {

// Driver texts should be UTF-8; anything else is shown with replacement characters rather than passed on.
std::string copy_text(const char* ptr, std::size_t len) {
  if (!ptr || len == 0) return {};
  std::string_view s(ptr, len);
  return is_valid_utf8(s) ? std::string(s) : utf8_lossy(s);
}

// Reads the first sizeof(T) bytes of `bits`: on a little-endian machine 0xFFFE read as int16_t is
// -2, and read as uint16_t is 65534. The bytes beyond T must be ignored, because the cell carries
// all eight payload bytes whatever its width.
template <class T>
T scalar(std::uint64_t bits) {
  T out;
  std::memcpy(&out, &bits, sizeof(T));
  return out;
}

result::SqlValue model_value(const DriverCell& c) {
  namespace tag = result::tag;
  // Kind is tested before tag because text and blob cells leave their tag at 0, which says nothing
  // about them.
  if (c.kind == DriverCell::Kind::Text) return copy_text(c.data, c.len);
  if (c.kind == DriverCell::Kind::Blob) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(c.data);
    // An empty blob stays a blob instead of becoming the empty value that the default case gives.
    return c.len ? result::SqlBytes(p, p + c.len) : result::SqlBytes{};
  }
  switch (c.tag) {
    case tag::True:
      return true;
    case tag::False:
      return false;
    case tag::I8:
      return scalar<std::int8_t>(c.bits);
    case tag::I16:
      return scalar<std::int16_t>(c.bits);
    case tag::I32:
      return scalar<std::int32_t>(c.bits);
    case tag::I64:
      return scalar<std::int64_t>(c.bits);
    case tag::U8:
      return scalar<std::uint8_t>(c.bits);
    case tag::U16:
      return scalar<std::uint16_t>(c.bits);
    case tag::U32:
      return scalar<std::uint32_t>(c.bits);
    case tag::U64:
      return scalar<std::uint64_t>(c.bits);
    case tag::F32:
      return scalar<float>(c.bits);
    case tag::F64:
      return scalar<double>(c.bits);
    default:
      return {};
  }
}

result::QueryResult read_model(DriverRows& rows) {
  result::QueryResult out;
  out.columns = rows.columns();
  const std::size_t n = rows.column_count();
  for (RowBlock block = rows.next_block(); block.rows; block = rows.next_block()) {
    for (std::size_t r = 0; r < block.rows; ++r) {
      result::Row row;
      row.reserve(n);
      // Cells lie row by row: with 3 columns, row 1 column 2 is cells[5].
      for (std::size_t c = 0; c < n; ++c) row.push_back(rows.value(block.cells[r * n + c]));
      out.rows.push_back(std::move(row));
    }
  }
  // Read only after the loop, since next_block() refreshes the meta of a streamed result when it
  // reaches the end.
  out.rows_affected = rows.rows_affected();
  out.duration = rows.duration();
  return out;
}

std::uint32_t millis_since(std::chrono::steady_clock::time_point start) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // The 32-bit count wraps after about 49.7 days.
  return static_cast<std::uint32_t>(ms.count());
}

// Shared by the entries that return no rows. It takes no lock, so SQLite-family callers must
// already be inside locked(). The text goes as pointer and length and needs no terminating zero.
void call_text(const DriverLibrary& library, void* handle, const char* entry, std::string_view sql) {
  auto fn = resolve_driver_fn<qx_execute_fn>(library, entry);
  QxErrorText error{};
  fn(handle, sql.data(), sql.size(), &error);
  take_driver_error(library, error);
}

}  // namespace

void take_driver_error(const DriverLibrary& library, QxErrorText error) {
  // The pointer alone signals failure: an error with an empty text has a non-null pointer and
  // length 0, and still throws.
  if (!error.ptr) return;
  // Copied first, because the driver's buffer is gone once free_error has run.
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
  block_ = find_driver_fn<qx_query_block_fn>(library, "qx_query_block");
  step_ = find_driver_fn<qx_query_step_fn>(library, "qx_query_step");
  cell_ = find_driver_fn<qx_query_cell_fn>(library, "qx_query_cell");
  // Streaming needs qx_query_stream plus either the block entry or both step and cell. A library
  // with stream and step but no cell falls back to qx_query, and clearing both pointers makes
  // next_block() read by index.
  if (!query || (!block_ && (!step_ || !cell_))) {
    query = resolve_driver_fn<qx_query_fn>(library, "qx_query");
    block_ = nullptr;
    step_ = nullptr;
  }
  QxErrorText error{};
  void* result = query(handle, sql.data(), sql.size(), &error);
  // Owned before the error check, so a driver that returns both a result and an error text still
  // gets its result freed when the throw leaves the constructor.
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
  // Required only for reading by index; a streaming driver may lack it.
  if (!block_ && !step_) value_ = resolve_driver_fn<qx_query_value_fn>(library, "qx_query_value");
  row_cells_.resize(columns_.size());
}

RowBlock DriverRows::next_block() {
  if (block_) {
    for (;;) {
      QxRowBlock block{};
      QxErrorText error{};
      const std::int32_t got = block_(result_.get(), &block, &error);
      take_driver_error(library_, error);
      if (got < 0) throw DriverError::driver("the driver failed between rows");
      if (got == 0) break;
      // A block without rows is skipped and the driver asked again, because callers take an empty
      // RowBlock as the end.
      if (block.rows) return {block.cells, static_cast<std::size_t>(block.rows)};
    }
  } else if (step_) {
    QxErrorText error{};
    const std::int32_t step = step_(result_.get(), &error);
    take_driver_error(library_, error);
    if (step < 0) throw DriverError::driver("the driver failed between rows");
    if (step > 0) {
      for (std::size_t c = 0; c < row_cells_.size(); ++c) row_cells_[c] = cell_(result_.get(), c);
      return {row_cells_.data(), 1};
    }
  } else {
    // The row count was known from the start here, so the end needs no second look at the meta.
    // With 2 rows, calls return rows 0 and 1, then nothing.
    if (row_ >= meta_.rows) return {};
    for (std::size_t c = 0; c < row_cells_.size(); ++c) row_cells_[c] = value_(result_.get(), row_, c);
    ++row_;
    return {row_cells_.data(), 1};
  }
  // Both streaming ways arrive here at their end, when the final figures can be read.
  meta_ = meta_fn_(result_.get());
  return {};
}

result::SqlValue DriverRows::value(const QxValue& v) const {
  return model_value(cell(v));
}

std::uint64_t DriverRows::rows_affected() const {
  return meta_.rows_affected;
}

std::uint32_t DriverRows::duration() const {
  // The SQLite family's figure is measured at the moment of this call, so asking later gives a
  // larger number.
  return table_ == TagTable::DuckDb ? meta_.duration_ms : millis_since(start_);
}

DriverConnection::~DriverConnection() {
  std::lock_guard guard(mutex_);
  // After an abnormal exit the handle is not passed to the driver again, not even to close it.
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
  // The library moves into the connection only once a handle exists, and stays with it so that
  // qx_close can still be looked up at the end.
  return std::make_shared<DriverConnection>(std::move(library), handle);
}

void driver_execute_batch(DriverConnection& c, std::string_view sql) {
  c.locked([&](const DriverLibrary& library, void* handle) {
    call_text(library, handle, "qx_execute_batch", sql);
  });
}

result::QueryResult driver_query(DriverConnection& c, std::string_view sql) {
  // read_model finishes under the lock, so the whole result is copied before another statement can
  // use this connection.
  return read_driver_query(c, sql, read_model);
}

result::RowList driver_query_rows(DriverConnection& c, std::string_view sql) {
  return std::move(driver_query(c, sql).rows);
}

void execute_on(const DriverLibrary& library, void* handle, std::string_view sql) {
  call_text(library, handle, "qx_execute", sql);
}

// Takes the lock itself. Code already inside locked() must use execute_on, as the mutex is not
// recursive.
void driver_execute(DriverConnection& c, std::string_view sql) {
  c.locked(
      [&](const DriverLibrary& library, void* handle) { call_text(library, handle, "qx_execute", sql); });
}

void driver_transaction(DriverConnection& c, const std::vector<std::string>& sqls) {
  c.locked([&](const DriverLibrary& library, void* handle) {
    // These records only point into `sqls`, which must stay unchanged until the driver returns.
    // One lock covers the whole transaction, so no other call on this connection slips between its
    // statements.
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
  // A destructor must not throw, so a missing qx_close is swallowed. The library member is still
  // alive here, as members are destroyed after this body.
  try {
    resolve_driver_fn<qx_close_fn>(library, "qx_close")(handle);
  } catch (const DriverError&) {
  }
}

std::unique_ptr<DuckDbDriverConnection> duckdb_connect_driver(DriverLibrary library, std::string_view path,
                                                              bool readonly) {
  // The same entry name as in connect_driver but with other parameters; lookup is by name, so the
  // library given must be the DuckDB driver.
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
  // The clone holds its own copy of the library object, so each connection closes through its own
  // member.
  return std::make_unique<DuckDbDriverConnection>(c.library, handle);
}

result::QueryResult duckdb_query(const DuckDbDriverConnection& c, std::string_view sql) {
  return read_duckdb_query(c, sql, read_model);
}

void duckdb_execute(const DuckDbDriverConnection& c, std::string_view sql) {
  call_text(c.library, c.handle, "qx_execute", sql);
}

}  // namespace qx::drivers
