#pragma once

// Column types and cell values as the TDS 7.4 wire carries them, and their decoding. No I/O.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "support/bytes.h"

namespace qx::tds {

// A character column's collation: the 32-bit LCID-and-flags word and the SQL sort id.
struct Collation {
  std::uint32_t info = 0;
  std::uint8_t sort_id = 0;
  bool utf8() const { return (info & 0x04000000u) != 0; }
  // The Windows code page of single-byte and double-byte text under this collation (65001 for UTF-8).
  unsigned code_page() const;
};

// The 35 column type categories, numbered as the `datatype` table of the database core counts them.
enum class Category : std::uint8_t {
  Null,
  Bit,
  Int1,
  Int2,
  Int4,
  Int8,
  Datetime4,
  Float4,
  Float8,
  Money,
  Datetime,
  Money4,
  Guid,
  Intn,
  Bitn,
  Decimal,
  Numeric,
  Floatn,
  Datetimen,
  Date,
  Time,
  Datetime2,
  DatetimeOffset,
  BigVarBin,
  BigVarChar,
  BigBinary,
  BigChar,
  NVarChar,
  NChar,
  Xml,
  Udt,
  Text,
  Image,
  NText,
  Variant
};
inline constexpr std::size_t kCategoryCount = 35;

// A column's TYPE_INFO.
struct TypeInfo {
  std::uint8_t type = 0;
  std::uint32_t length = 0;  // the declared maximum (fixed types: their size)
  std::uint8_t precision = 0;
  std::uint8_t scale = 0;
  Collation collation;
  bool plp = false;  // (max) types and xml/udt: values come in partially length-prefixed chunks
  Category category() const;
};

struct Money {
  std::int64_t units;  // of 1/10,000
  bool operator==(const Money&) const = default;
};
struct Guid {
  std::array<std::uint8_t, 16> wire;
  bool operator==(const Guid&) const = default;
};
struct Decimal {
  unsigned __int128 magnitude;
  std::uint8_t scale;
  bool negative;
  bool operator==(const Decimal&) const = default;
};
struct Date {
  std::int32_t days;  // since 0001-01-01, proleptic Gregorian
  bool operator==(const Date&) const = default;
};
struct Time {
  std::uint64_t nanos;  // since midnight
  bool operator==(const Time&) const = default;
};
struct DateTime {
  std::int32_t days;
  std::uint64_t nanos;
  bool operator==(const DateTime&) const = default;
};
struct DateTimeOffset {  // the stored UTC date and time, and the offset of the local time
  std::int32_t days;
  std::uint64_t nanos;
  std::int16_t offset_minutes;
  bool operator==(const DateTimeOffset&) const = default;
};
struct Xml {
  std::string text;
  bool operator==(const Xml&) const = default;
};

// One decoded cell. Text is UTF-8; binary, image and user-defined-type values are their raw bytes; a
// sql_variant cell is its inner value.
using Cell =
    std::variant<std::monostate, std::uint8_t, std::int16_t, std::int32_t, std::int64_t, float, double, bool,
                 Money, std::string, Bytes, Guid, Decimal, Date, Time, DateTime, DateTimeOffset, Xml>;

// Days from 0001-01-01 to 1900-01-01, where datetime and smalldatetime count from.
inline constexpr std::int32_t kDays1900 = 693595;

// The bytes of one non-NULL value of the given type (its length prefix or PLP chunks already taken off).
// Throws TdsError Protocol for a size the type does not have, Utf16/Encoding for text that does not convert.
Cell decode_value(const TypeInfo& type, std::span<const std::uint8_t> bytes);
std::string decode_utf16(std::span<const std::uint8_t> bytes);
std::string decode_text(const Collation& collation, std::span<const std::uint8_t> bytes);
// The inner value of a sql_variant (its base type, properties and data).
Cell decode_variant(std::span<const std::uint8_t> bytes);

void append_utf16(Bytes& out, std::string_view utf8);

}  // namespace qx::tds
