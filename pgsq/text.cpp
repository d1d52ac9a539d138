#include "pgsq/text.h"

#include <cstdint>
#include <utility>

namespace qx::pg {
namespace {

// Checks the sequence starting at bytes[i]: whether it is valid, and its length (for an invalid one, the
// length of its maximal valid prefix, at least 1). Overlongs, surrogates and values above U+10FFFF are
// invalid.
std::pair<bool, std::size_t> check_sequence(std::string_view bytes, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[i + k]); };
  std::uint8_t c = b(0);
  if (c < 0x80) return {true, 1};
  std::size_t n;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF)
    n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else
    return {false, 1};
  std::size_t k = 1;
  for (; k < n && i + k < bytes.size(); ++k) {
    std::uint8_t v = b(k);
    if (k == 1 ? (v < lo || v > hi) : (v < 0x80 || v > 0xBF)) break;
  }
  return {k == n, k};
}

}  // namespace

std::optional<std::size_t> utf8_error_at(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    auto [valid, n] = check_sequence(bytes, i);
    if (!valid) return i;
    i += n;
  }
  return std::nullopt;
}

std::string utf8_error_text(std::size_t index) {
  return "invalid utf-8 sequence at index " + std::to_string(index);
}

}  // namespace qx::pg
