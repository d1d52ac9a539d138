#pragma once
// Turning the text-protocol cells of a MySQL-family result into SqlValues, chosen by the column's type code.
// Pure functions over bytes: no connection, so the rules are tested cell by cell.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "result/value.h"

namespace qx::mysql {

// What decoding needs of a column definition.
struct FieldInfo {
  unsigned type = 0;         // the protocol's type code
  unsigned flags = 0;        // UNSIGNED 0x20, BINARY 0x80
  std::uint64_t length = 0;  // declared length; bits for BIT
};

inline constexpr unsigned kUnsignedFlag = 0x20;
inline constexpr unsigned kBinaryFlag = 0x80;

// The column's type name as shown in the grid ("int unsigned", "varchar", ...).
std::string_view type_name(const FieldInfo& field);

enum class ValueErrorKind { Utf8, ParseInt, ParseFloat, ParseJson, ParseGeometry };

// One cell that could not be converted; what() is e.g. "parse int: invalid digit found in string".
class ValueError : public std::exception {
 public:
  ValueError(ValueErrorKind kind, std::string detail);
  ValueErrorKind kind() const { return kind_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  ValueErrorKind kind_;
  std::string text_;
};

// A decoded cell that may still borrow the protocol buffer: text and unconverted bytes point into the row,
// so the direct encoder copies each byte once. `owned` holds texts the conversion built (bit, JSON, ...).
struct Cell {
  result::SqlKind kind = result::SqlKind::Null;
  union {
    std::int64_t i;
    std::uint64_t u;
    double f64;
    float f32;
  } num{};
  std::string_view bytes;
  std::string owned;
  bool uses_owned = false;

  std::string_view data() const { return uses_owned ? std::string_view(owned) : bytes; }
  result::SqlValue to_value() const;
};

// data == nullptr is SQL NULL. Throws ValueError.
void decode_cell(const FieldInfo& field, const char* data, std::size_t size, Cell& out);
inline result::SqlValue decode_value(const FieldInfo& field, const char* data, std::size_t size) {
  Cell cell;
  decode_cell(field, data, size, cell);
  return cell.to_value();
}

// The individual conversions, exposed for their own tests.
std::string bits_text(std::string_view bytes, std::uint64_t bit_count);
std::string json_pretty(std::string_view text);    // throws ValueError ParseJson
std::string geometry_wkt(std::string_view bytes);  // throws ValueError ParseGeometry

}  // namespace qx::mysql
