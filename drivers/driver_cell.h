#pragma once
// A driver's value read by its tag table, as the reply encoder takes it. Inline: the encoder converts every
// cell of a result.

#include <cstdint>
#include <cstring>

#include "drivers/qx_driver.h"
#include "result/encode.h"

namespace qx::drivers {

// Which tag table a driver's values follow.
enum class TagTable { SqliteFamily, DuckDb };

// A fixed-width item (its item tag of result/encode.h and up to eight little-endian payload bytes), or the
// bytes of a text (not yet checked for UTF-8) or a blob.
struct DriverCell {
  enum class Kind : std::uint8_t { Fixed, Text, Blob };
  Kind kind = Kind::Fixed;
  std::uint8_t tag = 0;
  std::uint8_t width = 0;
  std::uint64_t bits = 0;
  const char* data = nullptr;
  std::size_t len = 0;
};

namespace cell_detail {

inline DriverCell fixed(std::uint8_t tag, std::uint8_t width, const QxValue& v) {
  DriverCell c;
  c.tag = tag;
  c.width = width;
  std::memcpy(&c.bits, v.payload.bytes, sizeof c.bits);
  return c;
}

inline DriverCell bytes(DriverCell::Kind kind, const QxValue& v) {
  DriverCell c;
  c.kind = kind;
  c.data = static_cast<const char*>(v.payload.ptr);
  c.len = c.data ? static_cast<std::size_t>(v.len) : 0;
  return c;
}

// 0 NULL, 1 integer, 2 float, 3 blob, 4 and every tag above it text.
[[gnu::always_inline]] inline DriverCell sqlite_family(const QxValue& v) {
  switch (v.tag) {
    case QX_SQLITE_NULL:
      return fixed(result::tag::Null, 0, v);
    case QX_SQLITE_INTEGER:
      return fixed(result::tag::I64, 8, v);
    case QX_SQLITE_FLOAT:
      return fixed(result::tag::F64, 8, v);
    case QX_SQLITE_BLOB:
      return bytes(DriverCell::Kind::Blob, v);
    default:
      return bytes(DriverCell::Kind::Text, v);
  }
}

// A tag above 13 is outside the interface: it reads as NULL rather than guessing at its payload.
[[gnu::always_inline]] inline DriverCell duckdb(const QxValue& v) {
  namespace tag = result::tag;
  switch (v.tag) {
    case QX_DUCK_BOOL:
      return fixed(v.payload.bytes[0] != 0 ? tag::True : tag::False, 0, v);
    case QX_DUCK_I8:
      return fixed(tag::I8, 1, v);
    case QX_DUCK_I16:
      return fixed(tag::I16, 2, v);
    case QX_DUCK_I32:
      return fixed(tag::I32, 4, v);
    case QX_DUCK_I64:
      return fixed(tag::I64, 8, v);
    case QX_DUCK_U8:
      return fixed(tag::U8, 1, v);
    case QX_DUCK_U16:
      return fixed(tag::U16, 2, v);
    case QX_DUCK_U32:
      return fixed(tag::U32, 4, v);
    case QX_DUCK_U64:
      return fixed(tag::U64, 8, v);
    case QX_DUCK_F32:
      return fixed(tag::F32, 4, v);
    case QX_DUCK_F64:
      return fixed(tag::F64, 8, v);
    case QX_DUCK_TEXT:
      return bytes(DriverCell::Kind::Text, v);
    case QX_DUCK_BLOB:
      return bytes(DriverCell::Kind::Blob, v);
    default:
      return fixed(tag::Null, 0, v);
  }
}

}  // namespace cell_detail

[[gnu::always_inline]] inline DriverCell driver_cell(TagTable table, const QxValue& v) {
  return table == TagTable::DuckDb ? cell_detail::duckdb(v) : cell_detail::sqlite_family(v);
}

}  // namespace qx::drivers
