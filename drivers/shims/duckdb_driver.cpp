// The DuckDB driver library: the qx_ interface over libduckdb's C API. Calls on one connection are
// serialised here, since the program calls one connection from several threads; qx_clone gives a second
// connection to the same database, which runs alongside. Values of types without a tag of their own
// (DECIMAL, dates and times, HUGEINT, UUID, nested types) go out as DuckDB's text for them.

#define QX_DRIVER_LIBRARY
#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "drivers/qx_driver.h"
#include "drivers/shims/driver_result.h"
#include "drivers/shims/duckdb_api.h"
#include "drivers/shims/duckdb_decimal.h"

#define QX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Database {
  duckdb_database db = nullptr;
  ~Database() {
    if (db) duckdb_close(&db);
  }
};

// One database instance per file and mode in the process, shared by every connection to it: two instances
// of one file would each assume they own it.
std::mutex instances_mutex;
std::map<std::pair<std::string, bool>, std::weak_ptr<Database>> instances;

struct Connection {
  std::shared_ptr<Database> database;
  duckdb_connection conn = nullptr;
  std::mutex mutex;
  ~Connection() { duckdb_disconnect(&conn); }
};

using qx_driver::set_error;

const char* type_name(duckdb_type type) {
  switch (type) {
    case DUCKDB_TYPE_BOOLEAN:
      return "BOOLEAN";
    case DUCKDB_TYPE_TINYINT:
      return "TINYINT";
    case DUCKDB_TYPE_SMALLINT:
      return "SMALLINT";
    case DUCKDB_TYPE_INTEGER:
      return "INTEGER";
    case DUCKDB_TYPE_BIGINT:
      return "BIGINT";
    case DUCKDB_TYPE_UTINYINT:
      return "UTINYINT";
    case DUCKDB_TYPE_USMALLINT:
      return "USMALLINT";
    case DUCKDB_TYPE_UINTEGER:
      return "UINTEGER";
    case DUCKDB_TYPE_UBIGINT:
      return "UBIGINT";
    case DUCKDB_TYPE_FLOAT:
      return "FLOAT";
    case DUCKDB_TYPE_DOUBLE:
      return "DOUBLE";
    case DUCKDB_TYPE_TIMESTAMP:
      return "TIMESTAMP";
    case DUCKDB_TYPE_DATE:
      return "DATE";
    case DUCKDB_TYPE_TIME:
      return "TIME";
    case DUCKDB_TYPE_INTERVAL:
      return "INTERVAL";
    case DUCKDB_TYPE_HUGEINT:
      return "HUGEINT";
    case DUCKDB_TYPE_UHUGEINT:
      return "UHUGEINT";
    case DUCKDB_TYPE_VARCHAR:
      return "VARCHAR";
    case DUCKDB_TYPE_BLOB:
      return "BLOB";
    case DUCKDB_TYPE_DECIMAL:
      return "DECIMAL";
    case DUCKDB_TYPE_TIMESTAMP_S:
      return "TIMESTAMP_S";
    case DUCKDB_TYPE_TIMESTAMP_MS:
      return "TIMESTAMP_MS";
    case DUCKDB_TYPE_TIMESTAMP_NS:
      return "TIMESTAMP_NS";
    case DUCKDB_TYPE_ENUM:
      return "ENUM";
    case DUCKDB_TYPE_LIST:
      return "LIST";
    case DUCKDB_TYPE_STRUCT:
      return "STRUCT";
    case DUCKDB_TYPE_MAP:
      return "MAP";
    case DUCKDB_TYPE_UUID:
      return "UUID";
    case DUCKDB_TYPE_UNION:
      return "UNION";
    case DUCKDB_TYPE_BIT:
      return "BIT";
    case DUCKDB_TYPE_TIME_TZ:
      return "TIME WITH TIME ZONE";
    case DUCKDB_TYPE_TIMESTAMP_TZ:
      return "TIMESTAMP WITH TIME ZONE";
    case DUCKDB_TYPE_ARRAY:
      return "ARRAY";
    case DUCKDB_TYPE_BIGNUM:
      return "BIGNUM";
    case DUCKDB_TYPE_SQLNULL:
      return "NULL";
    default:
      return "UNKNOWN";
  }
}

// Runs `sql` (any number of statements; the last one's result is kept) on c under its lock.
bool run(Connection* c, std::string_view sql, duckdb_result* out, QxErrorText* error) {
  std::string text(sql);
  std::lock_guard lock(c->mutex);
  if (duckdb_query(c->conn, text.c_str(), out) == DuckDBSuccess) return true;
  const char* message = duckdb_result_error(out);
  set_error(error, message ? message : "DuckDB query failed");
  duckdb_destroy_result(out);
  return false;
}

}  // namespace

std::shared_ptr<Database> open_database(const std::string& file, bool readonly, QxErrorText* error) {
  const bool shared = !file.empty() && file != ":memory:";
  std::lock_guard lock(instances_mutex);
  if (shared) {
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
  const duckdb_state state =
      duckdb_open_ext(file.empty() ? nullptr : file.c_str(), &database->db, config, &message);
  duckdb_destroy_config(&config);
  if (state != DuckDBSuccess) {
    set_error(error, message ? message : "Could not open the DuckDB database");
    duckdb_free(message);
    database->db = nullptr;
    return nullptr;
  }
  if (shared) instances[{file, readonly}] = database;
  return database;
}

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

QX_EXPORT void qx_close(void* connection) {
  delete static_cast<Connection*>(connection);
}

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

// Types read straight from a chunk's vectors: those with a tag of their own, and DECIMAL, whose text is
// made here from the stored integer.
bool tagged(duckdb_type type) {
  return (type >= DUCKDB_TYPE_BOOLEAN && type <= DUCKDB_TYPE_DOUBLE) || type == DUCKDB_TYPE_VARCHAR ||
         type == DUCKDB_TYPE_BLOB || type == DUCKDB_TYPE_DECIMAL;
}

// An untagged type whose text a cast to VARCHAR gives as the value reader would. Zoned times are left to
// the value reader, since a cast shows them in the session's time zone.
bool castable(duckdb_type type) {
  return !tagged(type) && type != DUCKDB_TYPE_TIMESTAMP_TZ && type != DUCKDB_TYPE_TIME_TZ &&
         type != DUCKDB_TYPE_INVALID;
}

std::string quoted_name(duckdb_prepared_statement prepared, idx_t i) {
  char* name = duckdb_prepared_statement_column_name(prepared, i);
  std::string quoted = "\"";
  for (const char* p = name ? name : ""; *p; ++p)
    quoted += *p == '"' ? std::string("\"\"") : std::string(1, *p);
  duckdb_free(name);
  return quoted + "\"";
}

// A SELECT whose columns include untagged ones that a cast reads as text (nested values always: the C API
// reads none of them) runs as a SELECT of the same columns with those cast to VARCHAR, so that its chunks
// hold only tagged types. Null when nothing needs casting or the wrapped text does not prepare.
duckdb_prepared_statement as_text(Connection* c, std::string_view sql, duckdb_prepared_statement prepared,
                                  const std::vector<duckdb_type>& types) {
  bool any = false;
  for (duckdb_type t : types) any = any || castable(t) || nested(t);
  if (!any || duckdb_prepared_statement_type(prepared) != DUCKDB_STATEMENT_TYPE_SELECT) return nullptr;
  std::string_view inner = sql;
  while (!inner.empty() && (inner.back() == ';' || std::isspace(static_cast<unsigned char>(inner.back()))))
    inner.remove_suffix(1);
  std::string wrapped = "SELECT ";
  for (idx_t i = 0; i < types.size(); ++i) {
    if (i) wrapped += ", ";
    const std::string at = "#" + std::to_string(i + 1);
    wrapped += castable(types[i]) || nested(types[i]) ? "CAST(" + at + " AS VARCHAR)" : at;
    wrapped += " AS " + quoted_name(prepared, i);
  }
  wrapped += " FROM (\n" + std::string(inner) + "\n)";
  duckdb_prepared_statement out = nullptr;
  if (duckdb_prepare(c->conn, wrapped.c_str(), &out) == DuckDBSuccess) return out;
  duckdb_destroy_prepare(&out);
  return nullptr;
}

bool all_tagged(duckdb_prepared_statement prepared) {
  const idx_t columns = duckdb_prepared_statement_column_count(prepared);
  for (idx_t i = 0; i < columns; ++i) {
    if (!tagged(duckdb_prepared_statement_column_type(prepared, i))) return false;
  }
  return true;
}

bool failed(duckdb_result* out, QxErrorText* error) {
  const char* message = duckdb_result_error(out);
  set_error(error, message ? message : "DuckDB query failed");
  duckdb_destroy_result(out);
  return false;
}

// Runs `sql` on c, whose lock the caller holds. A SELECT whose columns are all tagged (after the cast
// above) streams; anything else (several statements, other statements) is materialised by the engine.
// `types` receives the columns' own types. Streams keep the engine's default streaming_buffer_size (about
// 1 MiB): a larger buffer lets its workers scan ahead in parallel, but the reply's encoding is then the
// slower side, so 128 MB gained about 5% per large query and added its size to the peak.
bool run_query(Connection* c, std::string_view sql, duckdb_result* out, std::vector<duckdb_type>& types,
               QxErrorText* error) {
  std::string text(sql);
  duckdb_prepared_statement prepared = nullptr;
  if (duckdb_prepare(c->conn, text.c_str(), &prepared) != DuckDBSuccess) {
    duckdb_destroy_prepare(&prepared);
    return duckdb_query(c->conn, text.c_str(), out) == DuckDBSuccess || failed(out, error);
  }
  const idx_t columns = duckdb_prepared_statement_column_count(prepared);
  for (idx_t i = 0; i < columns; ++i) types.push_back(duckdb_prepared_statement_column_type(prepared, i));
  if (duckdb_prepared_statement wrapped = as_text(c, sql, prepared, types)) {
    duckdb_destroy_prepare(&prepared);
    prepared = wrapped;
  }
  const bool stream =
      duckdb_prepared_statement_type(prepared) == DUCKDB_STATEMENT_TYPE_SELECT && all_tagged(prepared);
  const bool ok = (stream ? duckdb_execute_prepared_streaming(prepared, out)
                          : duckdb_execute_prepared(prepared, out)) == DuckDBSuccess ||
                  failed(out, error);
  duckdb_destroy_prepare(&prepared);
  return ok;
}

// Chunks of a result fetched ahead on a thread of their own, a few at a time: fetching a streaming result's
// chunk runs the engine's scan on the fetching thread, so without it the scan and the caller's work on each
// row (encoding the reply) would take turns on one thread. The result is touched only by this thread while
// it runs; the stream waits for it (finish) before reading the result's counts or freeing it.
class ChunkPrefetch {
 public:
  explicit ChunkPrefetch(duckdb_result* res) : res_(res), thread_([this] { run(); }) {}
  ChunkPrefetch(const ChunkPrefetch&) = delete;
  ChunkPrefetch& operator=(const ChunkPrefetch&) = delete;
  ~ChunkPrefetch() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
    for (duckdb_data_chunk c : ready_) duckdb_destroy_data_chunk(&c);
  }

  // The next chunk, waiting for it; null at the end or after a failure (error() then holds the text).
  duckdb_data_chunk next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !ready_.empty() || finished_; });
    if (ready_.empty()) return nullptr;
    duckdb_data_chunk c = ready_.front();
    ready_.pop_front();
    changed_.notify_all();
    return c;
  }
  // After next() gave null: the engine's error text, if the result failed.
  const std::optional<std::string>& error() const { return error_; }

 private:
  // The scan is the slower side: with this many chunks (a few MiB) in hand it rarely waits for the reader.
  static constexpr std::size_t kAhead = 16;

  void run() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || ready_.size() < kAhead; });
        if (stop_) return;
      }
      duckdb_data_chunk c = duckdb_fetch_chunk(*res_);
      std::optional<std::string> error;
      if (!c) {
        if (const char* message = duckdb_result_error(res_)) error = message;
      }
      std::lock_guard lock(mutex_);
      if (!c) {
        error_ = std::move(error);
        finished_ = true;
        changed_.notify_all();
        return;
      }
      ready_.push_back(c);
      changed_.notify_all();
    }
  }

  duckdb_result* res_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<duckdb_data_chunk> ready_;
  std::optional<std::string> error_;
  bool finished_ = false, stop_ = false;
  std::thread thread_;  // last: it starts once the rest is ready
};

// One query's result read row by row or block by block, holding the connection's lock from the query to its
// release (a streaming result dies when its connection runs anything else). When every column is tagged the
// rows come from the result's chunks, cells pointing into them, a block being one chunk; otherwise (a
// materialised result with untagged columns) rows are read through the value functions, texts held until
// the next step or block.
struct Stream : qx_driver::ResultHead {
  std::unique_lock<std::mutex> lock;
  std::chrono::steady_clock::time_point start;
  duckdb_result res{};
  bool has_result = false;
  std::vector<duckdb_type> kinds;  // the result's own column types
  bool by_chunk = true;
  bool done = false;
  // By chunk: the current chunk, its size, the row in it, and each column's data and validity; after a
  // first full chunk (more are likely to follow), the rest come through a prefetch.
  duckdb_data_chunk chunk = nullptr;
  std::unique_ptr<ChunkPrefetch> prefetch;
  idx_t chunk_size = 0, at = 0;
  std::vector<const void*> data;
  std::vector<const std::uint64_t*> validity;
  // DECIMAL columns: the stored integer's type, the scale, and the texts of the current cell or block.
  static constexpr std::size_t kDecimalRoom = 48;
  struct Decimal {
    duckdb_type stored = DUCKDB_TYPE_INVALID;
    std::uint8_t scale = 0;
    std::vector<char> texts;
  };
  mutable std::vector<Decimal> decimals;
  // By value: the current row's values and the texts they point to.
  std::vector<QxValue> row;
  std::vector<void*> owned;
  // By block: the current block's cells, row by row.
  std::vector<QxValue> block_cells;
  static constexpr idx_t kValueBlockRows = 256;

  ~Stream() override {
    release_row();
    prefetch.reset();
    if (chunk) duckdb_destroy_data_chunk(&chunk);
    if (has_result) duckdb_destroy_result(&res);
  }

  void release_row() {
    for (void* p : owned) duckdb_free(p);
    owned.clear();
  }

  int step(QxErrorText* error) {
    if (done) return 0;
    const int next = by_chunk ? next_in_chunks(error) : next_by_value();
    if (next == 1) {
      ++rows;
      return 1;
    }
    return end(next);
  }

  int block(QxRowBlock* out, QxErrorText* error) {
    if (done) return 0;
    const std::size_t columns = kinds.size();
    idx_t count = 0;
    if (by_chunk) {
      const int next = next_chunk(error);
      if (next != 1) return end(next);
      count = chunk_size;
      block_cells.resize(count * columns);
      for (idx_t col = 0; col < columns; ++col) fill_column(col, 0, count, block_cells.data() + col, columns);
    } else {
      release_row();
      count = std::min(kValueBlockRows, duckdb_row_count(&res) - rows);
      if (count == 0) return end(0);
      block_cells.resize(count * columns);
      for (idx_t r = 0; r < count; ++r) {
        for (idx_t col = 0; col < columns; ++col) block_cells[r * columns + col] = value_at(col, rows + r);
      }
    }
    rows += count;
    out->cells = block_cells.data();
    out->rows = count;
    return 1;
  }

  // The end of the rows (0) or a failure (-1): the counts are read once, at the end.
  int end(int next) {
    done = true;
    if (next == 0) {
      rows_affected = duckdb_rows_changed(&res);
      duration_ms = static_cast<std::uint32_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
              .count());
    }
    return next;
  }

  int next_in_chunks(QxErrorText* error) {
    if (chunk && ++at < chunk_size) return 1;
    return next_chunk(error);
  }

  // Moves to the next chunk that has rows, at its first row.
  int next_chunk(QxErrorText* error) {
    for (;;) {
      if (chunk) duckdb_destroy_data_chunk(&chunk);
      chunk = prefetch ? prefetch->next() : duckdb_fetch_chunk(res);
      if (!chunk) {
        if (prefetch) {
          const auto failure = prefetch->error();
          prefetch.reset();
          if (!failure) return 0;
          set_error(error, *failure);
          return -1;
        }
        const char* message = duckdb_result_error(&res);
        if (!message) return 0;
        set_error(error, message);
        return -1;
      }
      chunk_size = duckdb_data_chunk_get_size(chunk);
      if (!prefetch && chunk_size >= duckdb_vector_size()) start_prefetch();
      if (chunk_size == 0) continue;
      at = 0;
      for (idx_t i = 0; i < kinds.size(); ++i) {
        duckdb_vector vector = duckdb_data_chunk_get_vector(chunk, i);
        data[i] = duckdb_vector_get_data(vector);
        validity[i] = duckdb_vector_get_validity(vector);
      }
      return 1;
    }
  }

  void start_prefetch() {
    try {
      prefetch = std::make_unique<ChunkPrefetch>(&res);
    } catch (const std::system_error&) {
      // No thread to be had: the chunks are fetched here, one at a time.
    }
  }

  int next_by_value() {
    release_row();
    const idx_t index = rows;
    if (index >= duckdb_row_count(&res)) return 0;
    for (idx_t col = 0; col < kinds.size(); ++col) row[col] = value_at(col, index);
    return 1;
  }

  QxValue value_at(idx_t col, idx_t r) {
    QxValue v{};
    if (duckdb_value_is_null(&res, col, r)) return v;
    switch (kinds[col]) {
      case DUCKDB_TYPE_BOOLEAN:
        v.tag = QX_DUCK_BOOL;
        v.payload.u64 = duckdb_value_boolean(&res, col, r) ? 1 : 0;
        break;
      case DUCKDB_TYPE_TINYINT:
        v.tag = QX_DUCK_I8;
        v.payload.i64 = duckdb_value_int8(&res, col, r);
        break;
      case DUCKDB_TYPE_SMALLINT:
        v.tag = QX_DUCK_I16;
        v.payload.i64 = duckdb_value_int16(&res, col, r);
        break;
      case DUCKDB_TYPE_INTEGER:
        v.tag = QX_DUCK_I32;
        v.payload.i64 = duckdb_value_int32(&res, col, r);
        break;
      case DUCKDB_TYPE_BIGINT:
        v.tag = QX_DUCK_I64;
        v.payload.i64 = duckdb_value_int64(&res, col, r);
        break;
      case DUCKDB_TYPE_UTINYINT:
        v.tag = QX_DUCK_U8;
        v.payload.u64 = duckdb_value_uint8(&res, col, r);
        break;
      case DUCKDB_TYPE_USMALLINT:
        v.tag = QX_DUCK_U16;
        v.payload.u64 = duckdb_value_uint16(&res, col, r);
        break;
      case DUCKDB_TYPE_UINTEGER:
        v.tag = QX_DUCK_U32;
        v.payload.u64 = duckdb_value_uint32(&res, col, r);
        break;
      case DUCKDB_TYPE_UBIGINT:
        v.tag = QX_DUCK_U64;
        v.payload.u64 = duckdb_value_uint64(&res, col, r);
        break;
      case DUCKDB_TYPE_FLOAT:
        v.tag = QX_DUCK_F32;
        v.payload.f32 = duckdb_value_float(&res, col, r);
        break;
      case DUCKDB_TYPE_DOUBLE:
        v.tag = QX_DUCK_F64;
        v.payload.f64 = duckdb_value_double(&res, col, r);
        break;
      case DUCKDB_TYPE_BLOB: {
        duckdb_blob blob = duckdb_value_blob(&res, col, r);
        owned.push_back(blob.data);
        v.tag = QX_DUCK_BLOB;
        v.payload.ptr = blob.data;
        v.len = blob.size;
        break;
      }
      default: {
        char* text = duckdb_value_varchar(&res, col, r);
        owned.push_back(text);
        v.tag = QX_DUCK_TEXT;
        v.payload.ptr = text;
        v.len = text ? std::strlen(text) : 0;
        break;
      }
    }
    return v;
  }

  static __int128 stored_decimal(duckdb_type stored, const void* base, idx_t i) {
    switch (stored) {
      case DUCKDB_TYPE_SMALLINT:
        return static_cast<const std::int16_t*>(base)[i];
      case DUCKDB_TYPE_INTEGER:
        return static_cast<const std::int32_t*>(base)[i];
      case DUCKDB_TYPE_BIGINT:
        return static_cast<const std::int64_t*>(base)[i];
      default: {
        const duckdb_hugeint& h = static_cast<const duckdb_hugeint*>(base)[i];
        return static_cast<__int128>(
            static_cast<unsigned __int128>(static_cast<std::uint64_t>(h.upper)) << 64 | h.lower);
      }
    }
  }

  QxValue cell(std::uint64_t col) const {
    QxValue v{};
    if (done || col >= kinds.size()) return v;
    if (!by_chunk) return row[col];
    fill_column(col, at, 1, &v, 1);
    return v;
  }

  // A vector's validity mask says which rows hold a value; no mask: all do.
  static bool is_null(const std::uint64_t* valid, idx_t i) {
    return valid && !((valid[i / 64] >> (i % 64)) & 1);
  }

  // Scalars of type T from a vector: each valid one with `tag`, the rest NULL.
  template <class T>
  static void fill_scalars(const void* base, const std::uint64_t* valid, idx_t from, idx_t count,
                           QxValue* out, std::size_t stride, std::uint32_t tag) {
    const T* values = static_cast<const T*>(base);
    for (idx_t i = from; i < from + count; ++i, out += stride) {
      if (is_null(valid, i)) {
        *out = QxValue{};
        continue;
      }
      QxValue& v = *out;
      v.tag = tag;
      v.len = 0;
      v.payload.u64 = 0;
      if constexpr (std::is_same_v<T, bool>) {
        v.payload.u64 = values[i] ? 1 : 0;
      } else if constexpr (std::is_same_v<T, float>) {
        v.payload.f32 = values[i];
      } else if constexpr (std::is_same_v<T, double>) {
        v.payload.f64 = values[i];
      } else if constexpr (std::is_signed_v<T>) {
        v.payload.i64 = values[i];
      } else {
        v.payload.u64 = values[i];
      }
    }
  }

  // Cells `from` to `from + count` of the current chunk's column `col`, one every `stride` values of `out`.
  // DECIMAL texts go to the column's own room, valid until the next fill of that column.
  void fill_column(idx_t col, idx_t from, idx_t count, QxValue* out, std::size_t stride) const {
    const void* base = data[col];
    const std::uint64_t* valid = validity[col];
    switch (kinds[col]) {
      case DUCKDB_TYPE_BOOLEAN:
        return fill_scalars<bool>(base, valid, from, count, out, stride, QX_DUCK_BOOL);
      case DUCKDB_TYPE_TINYINT:
        return fill_scalars<std::int8_t>(base, valid, from, count, out, stride, QX_DUCK_I8);
      case DUCKDB_TYPE_SMALLINT:
        return fill_scalars<std::int16_t>(base, valid, from, count, out, stride, QX_DUCK_I16);
      case DUCKDB_TYPE_INTEGER:
        return fill_scalars<std::int32_t>(base, valid, from, count, out, stride, QX_DUCK_I32);
      case DUCKDB_TYPE_BIGINT:
        return fill_scalars<std::int64_t>(base, valid, from, count, out, stride, QX_DUCK_I64);
      case DUCKDB_TYPE_UTINYINT:
        return fill_scalars<std::uint8_t>(base, valid, from, count, out, stride, QX_DUCK_U8);
      case DUCKDB_TYPE_USMALLINT:
        return fill_scalars<std::uint16_t>(base, valid, from, count, out, stride, QX_DUCK_U16);
      case DUCKDB_TYPE_UINTEGER:
        return fill_scalars<std::uint32_t>(base, valid, from, count, out, stride, QX_DUCK_U32);
      case DUCKDB_TYPE_UBIGINT:
        return fill_scalars<std::uint64_t>(base, valid, from, count, out, stride, QX_DUCK_U64);
      case DUCKDB_TYPE_FLOAT:
        return fill_scalars<float>(base, valid, from, count, out, stride, QX_DUCK_F32);
      case DUCKDB_TYPE_DOUBLE:
        return fill_scalars<double>(base, valid, from, count, out, stride, QX_DUCK_F64);
      case DUCKDB_TYPE_DECIMAL: {
        Decimal& d = decimals[col];
        d.texts.resize(count * kDecimalRoom);
        for (idx_t i = from, k = 0; i < from + count; ++i, ++k, out += stride) {
          if (is_null(valid, i)) {
            *out = QxValue{};
            continue;
          }
          char* text = d.texts.data() + k * kDecimalRoom;
          out->tag = QX_DUCK_TEXT;
          out->payload.ptr = text;
          out->len = qx_driver::decimal_text(stored_decimal(d.stored, base, i), d.scale, text);
        }
        return;
      }
      case DUCKDB_TYPE_VARCHAR:
      case DUCKDB_TYPE_BLOB: {
        const std::uint32_t tag = kinds[col] == DUCKDB_TYPE_BLOB ? QX_DUCK_BLOB : QX_DUCK_TEXT;
        const auto* strings = static_cast<const duckdb_string_t*>(base);
        for (idx_t i = from; i < from + count; ++i, out += stride) {
          if (is_null(valid, i)) {
            *out = QxValue{};
            continue;
          }
          const duckdb_string_t& s = strings[i];
          const std::uint32_t len = s.value.inlined.length;
          out->tag = tag;
          out->payload.ptr =
              len <= sizeof s.value.inlined.inlined ? s.value.inlined.inlined : s.value.pointer.ptr;
          out->len = len;
        }
        return;
      }
      default:  // an untagged type in a streaming result: NULL
        for (idx_t k = 0; k < count; ++k, out += stride) *out = QxValue{};
        return;
    }
  }
};

std::unique_ptr<Stream> open_stream(void* connection, const char* sql, size_t sql_len, QxErrorText* error) {
  auto* c = static_cast<Connection*>(connection);
  auto s = std::make_unique<Stream>();
  s->start = std::chrono::steady_clock::now();
  s->lock = std::unique_lock(c->mutex);
  std::vector<duckdb_type> own_types;
  if (!run_query(c, std::string_view(sql, sql_len), &s->res, own_types, error)) return nullptr;
  s->has_result = true;
  const idx_t columns = duckdb_column_count(&s->res);
  for (idx_t i = 0; i < columns; ++i) {
    const char* name = duckdb_column_name(&s->res, i);
    s->kinds.push_back(duckdb_column_type(&s->res, i));
    s->names.emplace_back(name ? name : "");
    s->types.emplace_back(type_name(own_types.size() == columns ? own_types[i] : s->kinds.back()));
    s->by_chunk = s->by_chunk && tagged(s->kinds.back());
  }
  s->data.resize(columns);
  s->validity.resize(columns);
  s->decimals.resize(columns);
  for (idx_t i = 0; i < columns; ++i) {
    if (s->kinds[i] != DUCKDB_TYPE_DECIMAL) continue;
    duckdb_logical_type type = duckdb_column_logical_type(&s->res, i);
    s->decimals[i].stored = duckdb_decimal_internal_type(type);
    s->decimals[i].scale = duckdb_decimal_scale(type);
    duckdb_destroy_logical_type(&type);
  }
  s->row.resize(columns);
  return s;
}

}  // namespace

QX_DRIVER_RESULT_ENTRY_POINTS(Stream, open_stream, QX_DUCK_TEXT, QX_DUCK_BLOB)

QX_EXPORT int32_t qx_query_block(void* result, QxRowBlock* block, QxErrorText* error) {
  return static_cast<Stream&>(qx_driver::head_of(result)).block(block, error);
}

QX_EXPORT void qx_free_error(const char* ptr, size_t) {
  std::free(const_cast<char*>(ptr));
}
