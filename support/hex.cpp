/*
 * Converts bytes to hex text and back through lookup tables built at compile time. The functions
 * returning a container size it, then let the pointer-writing ones fill it.
 */
#include "support/hex.h"

#include <cstring>

namespace qx {
namespace {

// The two digits of every byte, so that each byte is one two-character store.
struct HexPairs {
  char at[512];
  constexpr HexPairs() : at() {
    constexpr char kDigits[] = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) {
      // Byte 0xaf (175) puts 'a' at 350 and 'f' at 351.
      at[2 * b] = kDigits[b >> 4];
      at[2 * b + 1] = kDigits[b & 0x0f];
    }
  }
};
constexpr HexPairs kHexPairs;

// The value of every character as a hex digit of either case, or -1.
struct HexValues {
  std::int8_t of[256];
  constexpr HexValues() : of() {
    for (int c = 0; c < 256; ++c) of[c] = -1;
    for (int c = '0'; c <= '9'; ++c) of[c] = static_cast<std::int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) of[c] = static_cast<std::int8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) of[c] = static_cast<std::int8_t>(c - 'A' + 10);
  }
};
constexpr HexValues kHexValues;

}  // namespace

void hex_encode_to(std::span<const std::uint8_t> bytes, char* out) {
  for (std::uint8_t b : bytes) {
    std::memcpy(out, &kHexPairs.at[2 * b], 2);
    out += 2;
  }
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2, '\0');
  hex_encode_to(bytes, out.data());
  return out;
}

bool hex_decode_to(std::string_view text, std::uint8_t* out) {
  // The loop steps by two and ends on equality, so an odd length would run past the end.
  if (text.size() % 2 != 0) return false;
  // Unsigned, so that a character above 0x7f indexes the table's upper half, not a negative place.
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = in + text.size();
  for (; in != end; in += 2) {
    const int hi = kHexValues.of[in[0]];
    const int lo = kHexValues.of[in[1]];
    // -1 has every bit set, so one bad digit makes the OR negative; good digits give 0 to 15.
    if ((hi | lo) < 0) return false;
    *out++ = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

std::optional<Bytes> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out(text.size() / 2);
  if (!hex_decode_to(text, out.data())) return std::nullopt;
  return out;
}

}  // namespace qx
