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
      at[2 * b] = kDigits[b >> 4];
      at[2 * b + 1] = kDigits[b & 0x0f];
    }
  }
};
constexpr HexPairs kHexPairs;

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

std::optional<Bytes> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_digit_value(text[i]);
    const int lo = hex_digit_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace qx
