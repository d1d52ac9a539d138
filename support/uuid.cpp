/*
 * Makes random version-4 UUID text and checks other text for the same shape.
 */
#include "support/uuid.h"

#include <array>
#include <cstdint>

#include "support/crypto.h"
#include "support/hex.h"

namespace qx {
namespace {
constexpr bool is_hyphen_at(std::size_t i) {
  return i == 8 || i == 13 || i == 18 || i == 23;
}
}  // namespace

std::string uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  fill_random(b);
  // The masks keep the random low bits: 0xab becomes 0x4b here, and 0xff becomes 0xbf below.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string out = hex_encode(b);
  out.reserve(36);
  for (std::size_t i : {8, 13, 18, 23}) out.insert(i, 1, '-');  // ascending: each index is final
  return out;
}

// Upper-case digits fail; the version and variant digits are not looked at.
bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool ok = is_hyphen_at(i) ? c == '-' : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!ok) return false;
  }
  return true;
}

}  // namespace qx
