#pragma once
// The engine-neutral result shape every adapter produces.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qx::result {

struct SqlValue;
struct SqlMapEntry;

using SqlBytes = std::vector<std::uint8_t>;
using SqlArray = std::vector<SqlValue>;
using SqlMap = std::vector<SqlMapEntry>;  // a list: order kept, keys not de-duplicated

// Alternative order is the kind number the encoder switches on; do not reorder.
enum class SqlKind : std::uint8_t {
  Null,
  Bool,
  I8,
  U8,
  I16,
  U16,
  I32,
  U32,
  F32,
  I64,
  U64,
  F64,
  String,
  Bytes,
  Array,
  Map
};

struct SqlValue {
  using Storage = std::variant<std::monostate, bool, std::int8_t, std::uint8_t, std::int16_t, std::uint16_t,
                               std::int32_t, std::uint32_t, float, std::int64_t, std::uint64_t, double,
                               std::string, SqlBytes, SqlArray, SqlMap>;
  Storage v;

  SqlValue() = default;
  template <class T>
  requires std::is_constructible_v<Storage, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, SqlValue>)SqlValue(T&& x)
      : v(std::forward<T>(x)) {}

  SqlKind kind() const { return static_cast<SqlKind>(v.index()); }
  bool operator==(const SqlValue&) const;
};

struct SqlMapEntry {
  std::string key;
  SqlValue value;
  bool operator==(const SqlMapEntry&) const = default;
};

inline bool SqlValue::operator==(const SqlValue& o) const {
  return v == o.v;
}

using Row = std::vector<SqlValue>;
using RowList = std::vector<Row>;

struct Column {
  std::string name;
  std::string datatype;  // the engine's own type name, shown as is
  bool operator==(const Column&) const = default;
};

struct QueryResult {
  std::vector<Column> columns;
  RowList rows;
  std::optional<std::uint64_t> rows_affected;
  std::uint32_t duration = 0;  // milliseconds, low 32 bits
};

// One cell of a flat result set as the SQLite-dialect wire services send it.
using FlatValue = std::variant<std::monostate, std::int64_t, double, SqlBytes, std::string>;

// Splits a row-major flat value list into rows of `column_count` cells; the last row may be short.
// Throws DatabaseError Kestrune when a text value is not UTF-8.
RowList values_into_rows(std::vector<FlatValue> values, std::size_t column_count);

// The first cell of the first row, which must be a String (version probes).
std::string take_first_string(RowList rows);

// Milliseconds since `start` on the monotonic clock, keeping the low 32 bits.
std::uint32_t elapsed_millis(std::int64_t start_ns);
std::int64_t monotonic_ns();

}  // namespace qx::result
