/*
 * Checks a string for strict UTF-8 by stepping from lead byte to lead byte; an empty string is
 * valid.
 */
#include "database/utf8.h"

namespace qx::db {
// Temporary until support/utf8.h lands.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0, n = s.size();
  // The bound is tested first, so a sequence cut off by the end fails without a read past it.
  auto cont = [&](std::size_t k) { return k < n && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) { ++i; continue; }
    // C0 and C1 could only start overlong forms of ASCII, so they fall through to the final false.
    if (c >= 0xC2 && c <= 0xDF) { if (!cont(i + 1)) return false; i += 2; continue; }
    if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(i + 1) || !cont(i + 2)) return false;
      unsigned char d = s[i + 1];
      // E0 80 80 would be overlong, and ED A0 80 would be the surrogate U+D800.
      if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F)) return false;
      i += 3; continue;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return false;
      unsigned char d = s[i + 1];
      // F0 90 starts at U+10000, while F4 90 would pass U+10FFFF.
      if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F)) return false;
      i += 4; continue;
    }
    return false;
  }
  return true;
}
}  // namespace qx::db
