/*
 * Words the errors of the JSON reader. The describe functions turn a value that was met into a
 * phrase, the Error factories join such phrases with what was expected, and set_position later
 * appends the place to the finished message. Floats go through format_float, which rearranges the
 * shortest scientific digits into fixed or exponent notation.
 */
#include "json/error.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace qx::json {

std::string describe_null() {
  return "null";
}
std::string describe_bool(bool v) {
  return v ? "boolean `true`" : "boolean `false`";
}
std::string describe_unsigned(std::uint64_t v) {
  return "integer `" + std::to_string(v) + "`";
}
std::string describe_signed(std::int64_t v) {
  return "integer `" + std::to_string(v) + "`";
}
std::string describe_float(double v) {
  // format_float keeps the decimal point, so 3.0 is named `3.0` and can't be mistaken for the
  // integer `3`.
  return "floating point `" + format_float(v) + "`";
}
std::string describe_bytes() {
  return "byte array";
}
std::string describe_sequence() {
  return "sequence";
}
std::string describe_map() {
  return "map";
}

namespace {

// Decodes one UTF-8 sequence; the input is valid UTF-8 (readers check it before values exist).
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte alone decides the length. E2 80 8B, for example, has length 3 and folds to
  // U+200B.
  int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A sequence that would run past the end is taken as a single byte, which keeps the reads below
  // in range.
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// Controls and the invisible format characters, which would make a message ambiguous if shown raw.
bool needs_escape(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return true;
  return cp == 0xAD || cp == 0x61C || cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
         (cp >= 0xFFF9 && cp <= 0xFFFB);
}

}  // namespace

// Debug-style quoting: the forms a developer reads back unambiguously, controls as \u{..}.
std::string describe_string(std::string_view v) {
  std::string out = "string \"";
  std::size_t i = 0;
  while (i < v.size()) {
    std::size_t start = i;
    char32_t cp = next_code_point(v, i);
    // Each continue here resumes the while loop, so a character with a short escape skips the
    // general handling below the switch.
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (needs_escape(cp)) {
      char buf[16];
      // The largest code point that needs_escape accepts is U+FFFB, so the text takes at most
      // eight characters and a terminator.
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    } else {
      // Copies the source bytes from start up to the advanced i, so nothing has to be encoded
      // again.
      out.append(v.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

std::string format_float(double v) {
  // NaN and infinities must leave here, because the parsing below relies on finding digits and an
  // 'e'.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  // With no precision given, to_chars writes the fewest digits that read back to the same double.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);  // [-]d[.ddd]e[+-]XX
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = std::stoi(std::string(sci.substr(e + 1)));
  // Both zeros end here. The sign is already in out, so negative zero becomes "-0.0".
  if (digits == "0") return out + "0.0";
  // kk: position of the decimal point relative to the start of the digits.
  int len = static_cast<int>(digits.size());
  // 5432.0 arrives as "5.432e+03": digits "5432", exp 3, kk 4.
  int kk = exp + 1;
  if (len <= kk && kk <= 16) {
    // A whole number, padded with zeros up to the point: 1e15 has kk 16 and gets 15 zeros, while
    // 1e16 has kk 17 and takes the exponent form.
    out += digits;
    out.append(kk - len, '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    // The point falls inside the digits: 12.5 has digits "125" and kk 2.
    out += digits.substr(0, kk);
    out += '.';
    out += digits.substr(kk);
  } else if (-5 < kk && kk <= 0) {
    // Small values get -kk zeros after the point: 0.00012 has digits "12" and kk -3. The limit
    // lies between 1e-5 (kk -4), written 0.00001, and 1e-6 (kk -5), written 1e-6.
    out += "0.";
    out.append(-kk, '0');
    out += digits;
  } else {
    // Here kk - 1 is the original exponent, printed without a plus sign or leading zeros, as in
    // "1.5e300".
    out += digits[0];
    if (len > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string elements_in_sequence(std::size_t n) {
  return n == 1 ? "1 element in sequence" : std::to_string(n) + " elements in sequence";
}

Error Error::missing_field(std::string_view field) {
  return Error(ErrorKind::MissingField, "missing field `" + std::string(field) + "`");
}

Error Error::duplicate_field(std::string_view field) {
  return Error(ErrorKind::DuplicateField, "duplicate field `" + std::string(field) + "`");
}

Error Error::invalid_length(std::uint64_t n, std::string_view expected) {
  return Error(ErrorKind::InvalidLength,
               "invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}

// what_came is a ready phrase from a describe function: describe_bool(true) with "a string" gives
// "invalid type: boolean `true`, expected a string".
Error Error::invalid_type(std::string_view what_came, std::string_view expected) {
  return Error(ErrorKind::InvalidType,
               "invalid type: " + std::string(what_came) + ", expected " + std::string(expected));
}

Error Error::invalid_value(std::string_view what_came, std::string_view expected) {
  return Error(ErrorKind::InvalidValue,
               "invalid value: " + std::string(what_came) + ", expected " + std::string(expected));
}

// The wording depends on how many names are accepted: none, one, two joined by "or", or a
// comma-separated list in the given order.
Error Error::unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string msg = "unknown variant `" + std::string(name) + "`, ";
  if (names.empty()) {
    msg += "there are no variants";
  } else if (names.size() == 1) {
    msg += "expected `" + std::string(names[0]) + "`";
  } else if (names.size() == 2) {
    msg += "expected `" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  } else {
    msg += "expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) msg += ", ";
      msg += "`" + std::string(names[i]) + "`";
    }
  }
  return Error(ErrorKind::UnknownVariant, std::move(msg));
}

void Error::set_position(std::size_t line, std::size_t column) {
  line_ = line;
  column_ = column;
  // Built from message_ rather than the old what_, so a second call replaces the position instead
  // of adding another suffix.
  what_ = message_ + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace qx::json
