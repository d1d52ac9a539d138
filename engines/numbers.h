#pragma once
// The number texts the engines send as cell text: decimal integers of a given width and decimal floats.

#include <charconv>
#include <optional>
#include <string_view>
#include <type_traits>

namespace qx::engines {

// An optional "+" (or "-" for signed types), then digits only, within T's range.
template <class T>
std::optional<T> decimal_integer(std::string_view c) {
  if (!c.empty() && c.front() == '+') {
    c.remove_prefix(1);
    if (!c.empty() && (c.front() == '-' || c.front() == '+')) return std::nullopt;
  }
  if (c.empty()) return std::nullopt;
  if (c.front() == '-' && std::is_unsigned_v<T>) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(c.data(), c.data() + c.size(), value);
  if (ec != std::errc() || end != c.data() + c.size()) return std::nullopt;
  return value;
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
