// What both driver libraries keep of one query's result, and how they hand it out through the qx_ entry
// points. A result handle is either a stream (read row at a time, cells pointing into the engine's own
// memory) or a whole result copied out of a stream (texts and blobs in one arena addressed by offset,
// since the arena moves as it grows).
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/qx_driver.h"

namespace qx_driver {

// What every result handle has: the columns, and the counts qx_query_meta reports.
struct ResultHead {
  virtual ~ResultHead() = default;
  std::vector<std::string> names, types;
  std::uint64_t rows = 0;
  std::uint64_t rows_affected = 0;
  std::uint32_t duration_ms = 0;
  bool whole = false;  // a copied result, read by index
};

struct Cell {
  std::uint32_t tag;
  union {
    std::int64_t i64;
    std::uint64_t u64;
    double f64;
    float f32;
    std::uint64_t offset;
  };
  std::uint64_t len;
};

struct Result : ResultHead {
  Result() { whole = true; }
  std::vector<Cell> cells;
  std::string arena;
};

// The handles cross the interface as ResultHead pointers, whatever they are.
inline void* to_handle(ResultHead* r) {
  return r;
}
inline ResultHead& head_of(void* handle) {
  return *static_cast<ResultHead*>(handle);
}

// A copy of `text` that qx_free_error releases.
inline void set_error(QxErrorText* error, std::string_view text) {
  if (!error) return;
  char* copy = static_cast<char*>(std::malloc(text.size() ? text.size() : 1));
  if (!copy) return;
  std::memcpy(copy, text.data(), text.size());
  error->ptr = copy;
  error->len = text.size();
}

inline QxQueryMeta meta_of(const ResultHead& r) {
  return QxQueryMeta{r.names.size(), r.rows, r.rows_affected, r.duration_ms};
}

inline QxColumn column_of(const ResultHead& r, std::uint64_t column) {
  if (column >= r.names.size()) return QxColumn{"", 0, "", 0};
  return QxColumn{r.names[column].data(), r.names[column].size(), r.types[column].data(),
                  r.types[column].size()};
}

// Cells of the tags `text` and `blob` point into the arena; every other tag's payload is copied bit for bit.
// A stream has no cells by index: NULL.
inline QxValue value_of(const ResultHead& head, std::uint64_t row, std::uint64_t column, std::uint32_t text,
                        std::uint32_t blob) {
  QxValue v{};
  if (!head.whole) return v;
  const auto& r = static_cast<const Result&>(head);
  const std::uint64_t columns = r.names.size();
  if (row >= r.rows || column >= columns) return v;
  const Cell& cell = r.cells[row * columns + column];
  v.tag = cell.tag;
  if (cell.tag == text || cell.tag == blob) {
    v.payload.ptr = r.arena.data() + cell.offset;
    v.len = cell.len;
  } else {
    v.payload.u64 = cell.u64;
  }
  return v;
}

// Reads a stream to its end into a whole result (qx_query). `step(error)` and `cell(column)` are the
// stream's own; null, with the error set, when a step fails.
template <class Stream>
std::unique_ptr<Result> copy_whole(Stream& stream, std::uint32_t text, std::uint32_t blob,
                                   QxErrorText* error) {
  auto r = std::make_unique<Result>();
  r->names = stream.names;
  r->types = stream.types;
  const std::size_t columns = r->names.size();
  for (;;) {
    const int step = stream.step(error);
    if (step < 0) return nullptr;
    if (step == 0) break;
    for (std::size_t i = 0; i < columns; ++i) {
      const QxValue v = stream.cell(i);
      Cell cell{};
      cell.tag = v.tag;
      if (v.tag == text || v.tag == blob) {
        cell.offset = r->arena.size();
        cell.len = v.len;
        if (v.len) r->arena.append(static_cast<const char*>(v.payload.ptr), v.len);
      } else {
        cell.u64 = v.payload.u64;
      }
      r->cells.push_back(cell);
    }
    ++r->rows;
  }
  r->rows_affected = stream.rows_affected;
  r->duration_ms = stream.duration_ms;
  return r;
}

}  // namespace qx_driver

// Defines the result entry points of a driver (qx_query, qx_query_stream, qx_query_step, qx_query_cell,
// qx_query_meta, qx_query_column, qx_query_value, qx_free_query) over its stream type:
// `open_stream(connection, sql, sql_len, error)` gives a std::unique_ptr<Stream> (null with the error set),
// and Stream has step(error) and cell(column). qx_query reads the stream whole; `text` and `blob` are the
// driver's two tags with bytes.
#define QX_DRIVER_RESULT_ENTRY_POINTS(Stream, open_stream, text, blob)                                     \
  extern "C" __attribute__((visibility("default"))) void* qx_query(void* connection, const char* sql,      \
                                                                   size_t sql_len, QxErrorText* error) {   \
    auto stream = open_stream(connection, sql, sql_len, error);                                            \
    if (!stream) return nullptr;                                                                           \
    auto whole = qx_driver::copy_whole(*stream, text, blob, error);                                        \
    return whole ? qx_driver::to_handle(whole.release()) : nullptr;                                        \
  }                                                                                                        \
  extern "C" __attribute__((visibility("default"))) void* qx_query_stream(                                 \
      void* connection, const char* sql, size_t sql_len, QxErrorText* error) {                             \
    auto stream = open_stream(connection, sql, sql_len, error);                                            \
    return stream ? qx_driver::to_handle(stream.release()) : nullptr;                                      \
  }                                                                                                        \
  extern "C" __attribute__((visibility("default"))) int32_t qx_query_step(void* result,                    \
                                                                          QxErrorText* error) {            \
    return static_cast<Stream&>(qx_driver::head_of(result)).step(error);                                   \
  }                                                                                                        \
  extern "C" __attribute__((visibility("default"))) QxValue qx_query_cell(void* result, uint64_t column) { \
    return static_cast<Stream&>(qx_driver::head_of(result)).cell(column);                                  \
  }                                                                                                        \
  extern "C" __attribute__((visibility("default"))) QxQueryMeta qx_query_meta(void* result) {              \
    return qx_driver::meta_of(qx_driver::head_of(result));                                                 \
  }                                                                                                        \
  extern "C" __attribute__((visibility("default"))) QxColumn qx_query_column(void* result,                 \
                                                                             uint64_t column) {            \
    return qx_driver::column_of(qx_driver::head_of(result), column);                                       \
  }                                                                                                        \
  extern "C" __attribute__((visibility("default"))) QxValue qx_query_value(void* result, uint64_t row,     \
                                                                           uint64_t column) {              \
    return qx_driver::value_of(qx_driver::head_of(result), row, column, text, blob);                       \
  }                                                                                                        \
  extern "C" __attribute__((visibility("default"))) void qx_free_query(void* result) {                     \
    delete &qx_driver::head_of(result);                                                                    \
  }
