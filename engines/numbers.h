#pragma once
// The number texts the engines send as cell text: decimal integers of a given width and decimal floats.

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace qx::engines {

// An optional "+" (or "-" for signed types), then digits only, within T's range. One pass over the digits:
// integer cells come by the million.
template <class T>
std::optional<T> decimal_integer(std::string_view c) {
  using U = std::make_unsigned_t<T>;
  bool negative = false;
  if (!c.empty() && (c.front() == '+' || c.front() == '-')) {
    negative = c.front() == '-';
    if (negative && std::is_unsigned_v<T>) return std::nullopt;
    c.remove_prefix(1);
  }
  if (c.empty()) return std::nullopt;
  U value = 0;
  if (c.size() <= std::size_t(std::numeric_limits<T>::digits10)) {
    // Too few digits to leave T's range.
    for (const char ch : c) {
      const unsigned digit = static_cast<unsigned char>(ch) - unsigned{'0'};
      if (digit > 9) return std::nullopt;
      value = U(value * 10 + digit);
    }
  } else {
    const U limit = negative ? U(U(std::numeric_limits<T>::max()) + 1) : U(std::numeric_limits<T>::max());
    for (const char ch : c) {
      const unsigned digit = static_cast<unsigned char>(ch) - unsigned{'0'};
      if (digit > 9 || value > (limit - digit) / 10) return std::nullopt;
      value = U(value * 10 + digit);
    }
  }
  return negative ? T(U(0) - value) : T(value);
}

// The same for a text already read as a sign and the value of at most 19 digits (json::TextSource's
// take_decimal_string): no byte is looked at again. Inline into the row loops, where it is a few
// instructions.
template <class T>
[[gnu::always_inline]] inline std::optional<T> decimal_integer(std::uint64_t magnitude, bool negative) {
  using U = std::make_unsigned_t<T>;
  if (negative) {
    if constexpr (std::is_unsigned_v<T>) {
      return std::nullopt;
    } else {
      if (magnitude > std::uint64_t(U(std::numeric_limits<T>::max())) + 1) return std::nullopt;
      return T(U(0) - U(magnitude));
    }
  }
  if (magnitude > std::uint64_t(std::numeric_limits<T>::max())) return std::nullopt;
  return T(magnitude);
}

// A decimal number with optional sign, fraction and exponent, or inf, infinity, nan in any case.
template <class T>
std::optional<T> decimal_float(std::string_view c) {
  bool negative = false;
  if (!c.empty() && (c.front() == '+' || c.front() == '-')) {
    negative = c.front() == '-';
    c.remove_prefix(1);
  }
  if (c.empty() || c.front() == '+' || c.front() == '-') return std::nullopt;
  // from_chars also reads "nan(chars)"; only the bare words count here.
  if (c.find('(') != std::string_view::npos) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(c.data(), c.data() + c.size(), value, std::chars_format::general);
  if (ec != std::errc() || end != c.data() + c.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace qx::engines
