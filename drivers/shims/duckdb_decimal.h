// DuckDB's text for a DECIMAL value read from a vector: the stored integer with `scale` digits after the
// point ("12.50", "0.25", "-0.50", "7").
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx_driver {

// Writes the text to `out` (room for 42 bytes) and returns its length.
inline std::size_t decimal_text(__int128 value, std::uint8_t scale, char* out) {
  char digits[40];
  std::size_t n = 0;
  unsigned __int128 magnitude = value < 0 ? -static_cast<unsigned __int128>(value) : value;
  if (magnitude <= UINT64_MAX) {
    auto small = static_cast<std::uint64_t>(magnitude);
    do {
      digits[n++] = static_cast<char>('0' + small % 10);
      small /= 10;
    } while (small);
  } else {
    do {
      digits[n++] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
      magnitude /= 10;
    } while (magnitude);
  }
  while (n < std::size_t{scale} + 1) digits[n++] = '0';  // "0.25", not ".25"
  std::size_t len = 0;
  if (value < 0) out[len++] = '-';
  for (std::size_t i = n; i-- > 0;) {
    out[len++] = digits[i];
    if (i == scale && scale > 0) out[len++] = '.';
  }
  return len;
}

}  // namespace qx_driver
