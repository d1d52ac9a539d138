/*
 * Decodes result cells sent as text, and names column types, from one table. row_of() maps a type
 * code to display names and a conversion rule; type_name() reads the names and decode_cell()
 * follows the rule. Numbers are parsed into the cell's union, plain text stays a view of the
 * caller's bytes, and bit, vector, JSON and geometry cells get a newly built string. Input that
 * does not fit its rule throws ValueError, after which the cell may be half set. Cell::to_value()
 * then copies the result out, so it must run while the row's bytes are still there.
 */
#include "mysql/value.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include "support/ascii.h"
#include "support/utf8.h"

namespace qx::mysql {
namespace {

// Type codes of the text protocol.
enum : unsigned {
  kDecimal = 0,
  kTiny = 1,
  kShort = 2,
  kLong = 3,
  kFloat = 4,
  kDouble = 5,
  kNull = 6,
  kTimestamp = 7,
  kLongLong = 8,
  kInt24 = 9,
  kDate = 10,
  kTime = 11,
  kDateTime = 12,
  kYear = 13,
  kNewDate = 14,
  kVarchar = 15,
  kBit = 16,
  kTimestamp2 = 17,
  kDateTime2 = 18,
  kTime2 = 19,
  kTypedArray = 20,
  kVector = 242,
  kUnknown = 243,
  kJson = 245,
  kNewDecimal = 246,
  kEnum = 247,
  kSet = 248,
  kTinyBlob = 249,
  kMediumBlob = 250,
  kLongBlob = 251,
  kBlob = 252,
  kVarString = 253,
  kString = 254,
  kGeometry = 255
};

// How a type's cells are converted.
enum class Rule : std::uint8_t {
  // Must be valid UTF-8 whatever the column's flags say; decimals and dates go this way too, so
  // their digits stay exactly as sent.
  Text,
  // The BINARY flag decides here: with it, bytes that are not UTF-8 are kept as bytes; without it,
  // they are an error.
  BinaryText,
  Int8,
  Int16,
  Int32,
  Int64,
  F32,
  F64,
  Null,
  Bit,
  Vector,
  Json,
  Geometry
};

// The views point at string literals, so a name stays valid after its row is gone.
struct TypeRow {
  std::string_view name;
  std::string_view unsigned_name;  // empty: the flag changes nothing
  Rule rule;
};

// Total over all codes: an unlisted one gets the default row, so a new column type still shows its
// cells instead of failing on the code.
constexpr TypeRow row_of(unsigned type) {
  switch (type) {
    case kDecimal:
    case kNewDecimal:
      return {"decimal", {}, Rule::Text};
    case kTiny:
      return {"tinyint", "tinyint unsigned", Rule::Int8};
    case kShort:
      return {"smallint", "smallint unsigned", Rule::Int16};
    case kLong:
      return {"int", "int unsigned", Rule::Int32};
    case kFloat:
      return {"float", {}, Rule::F32};
    case kDouble:
      return {"double", {}, Rule::F64};
    case kNull:
      return {"null", {}, Rule::Null};
    case kTimestamp:
    case kTimestamp2:
      return {"timestamp", {}, Rule::Text};
    case kLongLong:
      return {"bigint", "bigint unsigned", Rule::Int64};
    case kInt24:
      // There is no 24-bit kind here: values go into 64-bit cells, and only the 64-bit range is
      // checked.
      return {"mediumint", "mediumint unsigned", Rule::Int64};
    case kDate:
    case kNewDate:
      return {"date", {}, Rule::Text};
    case kTime:
    case kTime2:
      return {"time", {}, Rule::Text};
    case kDateTime:
    case kDateTime2:
      return {"datetime", {}, Rule::Text};
    case kYear:
      return {"year", {}, Rule::Text};
    case kVarchar:
    case kVarString:
      return {"varchar", {}, Rule::BinaryText};
    case kBit:
      return {"bit", {}, Rule::Bit};
    case kTypedArray:
      return {"typed_array", {}, Rule::BinaryText};
    case kVector:
      return {"vector", {}, Rule::Vector};
    case kJson:
      return {"json", {}, Rule::Json};
    case kEnum:
      return {"enum", {}, Rule::Text};
    case kSet:
      return {"set", {}, Rule::Text};
    case kTinyBlob:
      return {"tinyblob", {}, Rule::BinaryText};
    case kMediumBlob:
      return {"mediumblob", {}, Rule::BinaryText};
    case kLongBlob:
      return {"longblob", {}, Rule::BinaryText};
    case kBlob:
      return {"blob", {}, Rule::BinaryText};
    case kString:
      return {"string", {}, Rule::BinaryText};
    case kGeometry:
      return {"geometry", {}, Rule::Geometry};
    default:
      return {"unknown", {}, Rule::BinaryText};  // 243 and anything a newer server invents
  }
}

// Indexed by the value of ValueErrorKind, so the order must match that enum and a new kind needs
// its prefix here.
constexpr std::array<std::string_view, 5> kPrefixes = {
    "invalid UTF-8: ", "parse int: ", "parse float: ", "parse JSON: ", "parse geometry: "};

// Decimal integer text: an optional sign ("-" only for signed targets), then digits and nothing else.
template <class T>
T parse_int(std::string_view s) {
  auto fail = [](std::string_view why) -> T { throw ValueError(ValueErrorKind::ParseInt, std::string(why)); };
  if (s.empty()) return fail("cannot parse integer from empty string");
  bool negative = false;
  std::size_t at = 0;
  // For an unsigned target a "-" is left in place and then fails as an invalid digit, so even "-0"
  // is refused.
  if (s[0] == '+' || (s[0] == '-' && std::is_signed_v<T>)) {
    negative = s[0] == '-';
    at = 1;
    if (s.size() == 1) return fail("invalid digit found in string");
  }
  using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
  // Accumulates in 64 bits whatever T is, so a narrow type's limits can be compared before
  // anything is cut off.
  Wide acc = 0;
  for (; at < s.size(); ++at) {
    // A character below '0' wraps to a huge unsigned number, so the one comparison with 9 rejects
    // both sides: '-' gives 45 - 48, far above 9.
    unsigned d = static_cast<unsigned char>(s[at]) - '0';
    if (d > 9) return fail("invalid digit found in string");
    Wide next;
    // The builtins catch overflow of the 64-bit type, the two comparisons that of T. For int8,
    // "128" reaches 12 * 10 + 8 = 128 > 127 and fails. Negative text subtracts its digits, going
    // 0, -1, -12, -128, so the minimum is reached without passing through +128, which has no int8
    // value.
    bool overflow = __builtin_mul_overflow(acc, Wide{10}, &next) ||
                    (negative ? __builtin_sub_overflow(next, static_cast<Wide>(d), &next)
                              : __builtin_add_overflow(next, static_cast<Wide>(d), &next)) ||
                    next > static_cast<Wide>(std::numeric_limits<T>::max()) ||
                    next < static_cast<Wide>(std::numeric_limits<T>::min());
    if (overflow)
      return fail(negative ? "number too small to fit in target type"
                           : "number too large to fit in target type");
    acc = next;
  }
  return static_cast<T>(acc);
}

// Decimal and exponent forms, "inf", "infinity" and "nan" in any case, with an optional sign. Locale-free:
// a desktop process may run under a locale whose decimal separator is a comma.
template <class T>
T parse_float(std::string_view s) {
  auto fail = [](std::string_view why) -> T {
    throw ValueError(ValueErrorKind::ParseFloat, std::string(why));
  };
  if (s.empty()) return fail("cannot parse float from empty string");
  bool negative = s[0] == '-';
  // from_chars accepts no leading "+", so the sign is taken off here and put back at the end. A
  // second sign, as in "+-5", then fails in the digit loop.
  std::string_view body = (s[0] == '-' || s[0] == '+') ? s.substr(1) : s;
  if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity")) {
    return negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
  }
  if (ascii_iequals(body, "nan")) return std::numeric_limits<T>::quiet_NaN();
  // Only digits, one point, and an exponent may remain; from_chars would also take "nan(...)" and "inf".
  bool digits = false, point = false;
  std::size_t i = 0;
  for (; i < body.size() && body[i] != 'e' && body[i] != 'E'; ++i) {
    if (body[i] == '.' && !point) {
      point = true;
    } else if (body[i] >= '0' && body[i] <= '9') {
      digits = true;
    } else {
      return fail("invalid float literal");
    }
  }
  // At least one digit must stand before the exponent: "5." and ".5" pass, "." and "e5" do not.
  if (!digits) return fail("invalid float literal");
  if (i < body.size()) {
    std::size_t e = i + 1;
    if (e < body.size() && (body[e] == '+' || body[e] == '-')) ++e;
    // Refuses "1e" and "1e+", of which from_chars would read just the "1".
    if (e == body.size()) return fail("invalid float literal");
    for (; e < body.size(); ++e) {
      if (body[e] < '0' || body[e] > '9') return fail("invalid float literal");
    }
  }
  T value{};
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Past the type's range: infinity above it, zero below it, as a correctly rounding parser gives.
    std::size_t epos = body.find_first_of("eE");
    bool tiny = epos != std::string_view::npos && epos + 1 < body.size() && body[epos + 1] == '-';
    if (!tiny && body.find_first_not_of("0.eE+-") == std::string_view::npos) tiny = true;  // all zero digits
    value = tiny ? T(0) : std::numeric_limits<T>::infinity();
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return fail("invalid float literal");
  }
  // Negating last also keeps the sign of zero: "-0" gives -0.0.
  return negative ? -value : value;
}

// Borrows: the cell is readable only as long as the memory behind `bytes`.
void set_text(Cell& out, std::string_view bytes) {
  out.kind = result::SqlKind::String;
  out.bytes = bytes;
}

void set_owned(Cell& out, std::string text) {
  out.kind = result::SqlKind::String;
  out.owned = std::move(text);
  // Makes data() read `owned`; without it the cell would show the empty `bytes` view.
  out.uses_owned = true;
}

// Run before number parsing too, so damaged bytes are reported as an encoding error and not as a
// bad digit.
void require_utf8(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) throw ValueError(ValueErrorKind::Utf8, describe_utf8_error(bytes));
}

template <class S, class U>
void set_int(Cell& out, bool is_unsigned, std::string_view s, result::SqlKind signed_kind) {
  require_utf8(s);
  if (is_unsigned) {
    // Relies on SqlKind listing each unsigned kind directly after its signed one; reordering that
    // enum would mislabel cells.
    out.kind = static_cast<result::SqlKind>(static_cast<int>(signed_kind) + 1);
    out.num.u = parse_int<U>(s);
  } else {
    out.kind = signed_kind;
    out.num.i = parse_int<S>(s);
  }
}

}  // namespace

ValueError::ValueError(ValueErrorKind kind, std::string detail)
    : kind_(kind), text_(std::string(kPrefixes[static_cast<std::size_t>(kind)]) + detail) {}

// The flag matters only where the row has an unsigned name: a float column with it is still
// "float".
std::string_view type_name(const FieldInfo& field) {
  TypeRow row = row_of(field.type);
  return (field.flags & kUnsignedFlag) && !row.unsigned_name.empty() ? row.unsigned_name : row.name;
}

// Writes the lowest `bit_count` bits, highest first, reading the bytes as one big-endian number.
// Byte 0x05 with a count of 3 starts at bit 8 - 3 = 5 and gives "101"; with a count of 12 it gets
// four zeros in front of its eight bits.
std::string bits_text(std::string_view bytes, std::uint64_t bit_count) {
  std::uint64_t have = static_cast<std::uint64_t>(bytes.size()) * 8;
  std::string out;
  out.reserve(bit_count);
  // A value shorter than the declared width is missing high bits, which are zero.
  for (std::uint64_t k = have; k < bit_count; ++k) out.push_back('0');
  // The min keeps the subtraction from wrapping below zero when the declared width exceeds the
  // bits received.
  for (std::uint64_t bit = have - std::min(bit_count, have); bit < have; ++bit) {
    auto byte = static_cast<unsigned char>(bytes[bit / 8]);
    out.push_back((byte >> (7 - bit % 8)) & 1 ? '1' : '0');
  }
  return out;
}

void decode_cell(const FieldInfo& field, const char* data, std::size_t size, Cell& out) {
  // A cell may be reused from row to row: `owned` keeps its old text, which data() ignores once
  // this is false.
  out.uses_owned = false;
  out.bytes = {};
  // Only a null pointer means NULL. A cell of size zero is an empty string in a text column and a
  // parse error in a numeric one.
  if (!data) {
    out.kind = result::SqlKind::Null;
    return;
  }
  std::string_view s(data, size);
  bool is_unsigned = field.flags & kUnsignedFlag;
  switch (row_of(field.type).rule) {
    case Rule::Int8:
      return set_int<std::int8_t, std::uint8_t>(out, is_unsigned, s, result::SqlKind::I8);
    case Rule::Int16:
      return set_int<std::int16_t, std::uint16_t>(out, is_unsigned, s, result::SqlKind::I16);
    case Rule::Int32:
      return set_int<std::int32_t, std::uint32_t>(out, is_unsigned, s, result::SqlKind::I32);
    case Rule::Int64:
      return set_int<std::int64_t, std::uint64_t>(out, is_unsigned, s, result::SqlKind::I64);
    case Rule::F32:
      require_utf8(s);
      out.kind = result::SqlKind::F32;
      // Parsed as float directly, so the text is rounded once and not first to double.
      out.num.f32 = parse_float<float>(s);
      return;
    case Rule::F64:
      require_utf8(s);
      out.kind = result::SqlKind::F64;
      out.num.f64 = parse_float<double>(s);
      return;
    case Rule::Null:
      // A column of the null type is NULL even when bytes came with it.
      out.kind = result::SqlKind::Null;
      return;
    case Rule::BinaryText:
      if (field.flags & kBinaryFlag) {
        set_text(out, s);
        // The flag alone does not make a cell binary: readable text in such a column remains a
        // String.
        if (!is_valid_utf8(s)) out.kind = result::SqlKind::Bytes;
        return;
      }
      [[fallthrough]];
    case Rule::Text:
      require_utf8(s);
      return set_text(out, s);
    case Rule::Bit:
      // For this type `length` counts bits, so it sets how many characters come out.
      return set_owned(out, bits_text(s, field.length));
    case Rule::Vector: {
      static constexpr char kHex[] = "0123456789ABCDEF";
      std::string text = "0x";
      text.reserve(2 + 2 * size);
      // The unsigned element type matters: a negative char would index before kHex. Bytes 0x00 and
      // 0x3F give "0x003F".
      for (unsigned char c : s) {
        text.push_back(kHex[c >> 4]);
        text.push_back(kHex[c & 15]);
      }
      return set_owned(out, std::move(text));
    }
    case Rule::Json:
      return set_owned(out, json_pretty(s));
    case Rule::Geometry:
      return set_owned(out, geometry_wkt(s));
  }
}

// Reads the union member decode_cell() set for this kind. The narrowing casts lose nothing, as
// parse_int() has already checked the range.
result::SqlValue Cell::to_value() const {
  switch (kind) {
    case result::SqlKind::I8:
      return static_cast<std::int8_t>(num.i);
    case result::SqlKind::U8:
      return static_cast<std::uint8_t>(num.u);
    case result::SqlKind::I16:
      return static_cast<std::int16_t>(num.i);
    case result::SqlKind::U16:
      return static_cast<std::uint16_t>(num.u);
    case result::SqlKind::I32:
      return static_cast<std::int32_t>(num.i);
    case result::SqlKind::U32:
      return static_cast<std::uint32_t>(num.u);
    case result::SqlKind::I64:
      return num.i;
    case result::SqlKind::U64:
      return num.u;
    case result::SqlKind::F32:
      return num.f32;
    case result::SqlKind::F64:
      return num.f64;
    case result::SqlKind::String:
      // Copies the text, so the value no longer depends on the row or the cell.
      return std::string(data());
    case result::SqlKind::Bytes: {
      auto d = data();
      return result::SqlBytes(reinterpret_cast<const std::uint8_t*>(d.data()),
                              reinterpret_cast<const std::uint8_t*>(d.data()) + d.size());
    }
    default:
      return result::SqlValue();
  }
}

}  // namespace qx::mysql
