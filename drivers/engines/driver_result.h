// What both driver libraries keep of one query's result, and how they hand it out through the qx_ entry
// points. Texts and blobs sit in one arena addressed by offset (the arena moves as it grows).
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/qx_driver.h"

namespace qx_driver {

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

struct Result {
  std::vector<std::string> names, types;
  std::vector<Cell> cells;
  std::string arena;
  std::uint64_t rows = 0;
  std::uint64_t rows_affected = 0;
  std::uint32_t duration_ms = 0;

  void put_bytes(Cell& cell, std::uint32_t tag, const void* data, std::size_t len) {
    cell.tag = tag;
    cell.offset = arena.size();
    cell.len = len;
    if (len) arena.append(static_cast<const char*>(data), len);
  }
};

// A copy of `text` that qx_free_error releases.
inline void set_error(QxErrorText* error, std::string_view text) {
  if (!error) return;
  char* copy = static_cast<char*>(std::malloc(text.size() ? text.size() : 1));
  if (!copy) return;
  std::memcpy(copy, text.data(), text.size());
  error->ptr = copy;
  error->len = text.size();
}

inline QxQueryMeta meta_of(const Result& r) { return QxQueryMeta{r.names.size(), r.rows, r.rows_affected, r.duration_ms}; }

inline QxColumn column_of(const Result& r, std::uint64_t column) {
  if (column >= r.names.size()) return QxColumn{"", 0, "", 0};
  return QxColumn{r.names[column].data(), r.names[column].size(), r.types[column].data(), r.types[column].size()};
}

// Cells of the tags `text` and `blob` point into the arena; every other tag's payload is copied bit for bit.
inline QxValue value_of(const Result& r, std::uint64_t row, std::uint64_t column, std::uint32_t text,
                        std::uint32_t blob) {
  QxValue v{};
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

}  // namespace qx_driver
