/*
 * Turns the text form of column values into typed cell values, with PgDecodeError for text that
 * does not fit the column's type. decode_text_value picks a parser by the column's OID, and the
 * parsers build every error through one helper. decodes_as_plain_text answers from a separate OID
 * list whether that step can be skipped, so the list and the switch have to agree. The bytea pair
 * serves callers that bring their own buffer: bytea_size first, to allocate, then decode_bytea_to.
 * Both fall back on parse_bytea for errors, which keeps the wording identical on either path.
 */
#include "pg/decode.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "pg/json_pretty.h"
#include "pg/text.h"
#include "support/ascii.h"
#include "support/hex.h"
#include "support/utf8.h"

namespace qx::pg {
namespace {

PgDecodeError error(PgDecodeErrorKind kind, const std::string& text) {
  return {kind, text};
}

// Returns the same view, not a copy, so a call can be wrapped around a parser's argument and the
// result lives only as long as the caller's bytes.
std::string_view checked_utf8(std::string_view value) {
  if (auto at = utf8_error_at(value))
    throw error(PgDecodeErrorKind::InvalidUtf8, "Invalid uft8: " + utf8_error_text(*at));
  return value;
}

// Accepts one optional sign and then decimal digits only. A lone sign is an invalid digit, and an
// unsigned target refuses any minus, even "-0".
template <class Int>
Int parse_int(std::string_view text) {
  auto fail = [](const char* why) {
    return error(PgDecodeErrorKind::ParseInt, std::string("Parse int: ") + why);
  };
  if (text.empty()) throw fail("cannot parse integer from empty string");
  bool negative = text[0] == '-';
  std::string_view digits = text[0] == '+' || negative ? text.substr(1) : text;
  if (digits.empty() || (negative && std::is_unsigned_v<Int>)) throw fail("invalid digit found in string");
  for (char c : digits)
    if (c < '0' || c > '9') throw fail("invalid digit found in string");
  // Parse the magnitude wide, then range-check, so that the overflow direction can be told apart.
  unsigned __int128 magnitude = 0;
  for (char c : digits) {
    magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    // Stopping here keeps a very long digit string from wrapping the 128-bit value. The bound lies
    // above the range of every Int used here, so a value cut short still fails the range checks
    // below.
    if (magnitude > (unsigned __int128)std::numeric_limits<std::uint64_t>::max() * 2) break;
  }
  if (negative) {
    // Negated in 128 bits because the lowest value of a signed type has no positive counterpart in
    // that type. For int16 the limit is 32768, so "-32768" passes and "-32769" is too small.
    auto limit = static_cast<unsigned __int128>(-(static_cast<__int128>(std::numeric_limits<Int>::min())));
    if (magnitude > limit) throw fail("number too small to fit in target type");
    return static_cast<Int>(-static_cast<__int128>(magnitude));
  }
  if (magnitude > static_cast<unsigned __int128>(std::numeric_limits<Int>::max()))
    throw fail("number too large to fit in target type");
  return static_cast<Int>(magnitude);
}

// Decimal or exponent notation, or NaN/inf/infinity with an optional sign in any case; nothing else (no hex,
// no white space), whatever the process locale.
template <class Float>
Float parse_float(std::string_view text) {
  auto fail = [](const char* why) {
    return error(PgDecodeErrorKind::ParseFloat, std::string("Parse float: ") + why);
  };
  if (text.empty()) throw fail("cannot parse float from empty string");
  std::string_view body = text[0] == '+' || text[0] == '-' ? text.substr(1) : text;
  bool negative = text[0] == '-';
  if (ascii_iequals(body, "nan")) return std::numeric_limits<Float>::quiet_NaN();
  if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity"))
    return negative ? -std::numeric_limits<Float>::infinity() : std::numeric_limits<Float>::infinity();
  // The scan checks the whole grammar first, since strtod alone would also take hex, leading
  // spaces or trailing text. Digits are counted on both sides of the point together: "1." and ".5"
  // pass, "." does not.
  std::size_t i = 0, mantissa_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) throw fail("invalid float literal");
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exponent_digits;
    if (exponent_digits == 0) throw fail("invalid float literal");
  }
  if (i != body.size()) throw fail("invalid float literal");
  // Created on the first call that gets this far and then kept for the life of the process, one
  // per Float type. It fixes '.' as the decimal point.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  // strtof_l and strtod_l need a terminating NUL, which a string_view does not promise.
  std::string copy(text);
  if constexpr (std::is_same_v<Float, float>)
    return strtof_l(copy.c_str(), nullptr, c_locale);
  else
    return strtod_l(copy.c_str(), nullptr, c_locale);
}

PgBytes parse_bytea(std::string_view value) {
  checked_utf8(value);
  if (!value.starts_with("\\x"))
    throw error(PgDecodeErrorKind::InvalidBytes, "Invalid bytes: bytes must start with '\\x'");
  std::string_view hex = value.substr(2);
  if (hex.size() % 2 != 0) throw error(PgDecodeErrorKind::ParseBytes, "Parse bytes: Odd number of digits");
  auto bytes = qx::hex_decode(hex);
  if (!bytes) {
    // The length is already known to be even, so a failed decode means a non-hex character. The
    // position is zero-based and counts from after the "\x": "\x0g" reports 'g' at position 1.
    std::size_t at = hex.find_first_not_of("0123456789abcdefABCDEF");
    throw error(PgDecodeErrorKind::ParseBytes, "Parse bytes: Invalid character '" + std::string(1, hex[at]) +
                                                   "' at position " + std::to_string(at));
  }
  return {std::move(*bytes)};
}

// The hex digits of a value in bytea's hex form, or nullopt for any other value.
std::optional<std::string_view> bytea_digits(std::string_view value) {
  if (!value.starts_with("\\x") || value.size() % 2 != 0) return std::nullopt;
  return value.substr(2);
}

// The built-in types that decode_text_value's switch turns into something other than their text.
constexpr std::uint32_t kDecodedBuiltins[] = {16, 17, 20, 21, 23, 26, 700, 701, 3802};

}  // namespace

// A column not in text format answers false because decode_text_value throws for its non-null
// values. An OID given its own case in that switch must join kDecodedBuiltins too, or callers
// would copy its raw text onward.
bool decodes_as_plain_text(const PgColumn& column) {
  if (!column.text_format) return false;
  return !column.builtin || std::ranges::find(kDecodedBuiltins, column.oid) == std::end(kDecodedBuiltins);
}

std::size_t bytea_size(std::string_view value) {
  if (auto digits = bytea_digits(value)) return digits->size() / 2;
  // bytea_digits refuses only a missing prefix or an odd length, and parse_bytea throws for both,
  // so the return below is never reached. The digits themselves are not examined here: "\xzz" has
  // size 1 and is refused by decode_bytea_to.
  parse_bytea(value);  // throws the error decode_text_value gives for this value
  return 0;
}

void decode_bytea_to(std::string_view value, std::uint8_t* out) {
  auto digits = bytea_digits(value);
  // On failure the value is parsed again from the start, just to throw the precise error; valid
  // input never pays for this.
  if (!digits || !qx::hex_decode_to(*digits, out)) parse_bytea(value);
}

PgValue decode_text_value(const PgColumn& column, std::optional<std::string_view> value) {
  // NULL is answered before the format check, so it is accepted even in a column that is not in
  // text format.
  if (!value) return std::monostate{};
  if (!column.text_format)
    throw error(PgDecodeErrorKind::UnsupportedFormat, "Unsupported format: Only support 'text' format");
  std::string_view v = *value;
  if (!column.builtin) return qx::utf8_lossy(v);
  switch (column.oid) {
    case 16:
      if (v.empty()) throw error(PgDecodeErrorKind::InvalidBool, "Invalid bool: ''");
      if (v[0] == 't') return true;
      if (v[0] == 'f') return false;
      // Shows the byte as a number, so "x" gives '120'.
      throw error(PgDecodeErrorKind::InvalidBool,
                  "Invalid bool: '" + std::to_string(static_cast<unsigned char>(v[0])) + "'");
    case 17:
      return parse_bytea(v);
    case 20:
      return parse_int<std::int64_t>(checked_utf8(v));
    case 21:
      return parse_int<std::int16_t>(checked_utf8(v));
    case 23:
      return parse_int<std::int32_t>(checked_utf8(v));
    case 26:
      return parse_int<std::uint32_t>(checked_utf8(v));
    case 700:
      return parse_float<float>(checked_utf8(v));
    case 701:
      return parse_float<double>(checked_utf8(v));
    case 3802:
      return pretty_json(v);
    default:
      return qx::utf8_lossy(v);
  }
}

}  // namespace qx::pg
