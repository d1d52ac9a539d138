/*
 * Converts bytes to padded base64 text and back, working on groups of three bytes and four
 * characters through a 24-bit integer. Both directions size the output up front and write through
 * a pointer. Decoding returns nullopt for malformed text and accepts only the form that encoding
 * produces.
 */
#include "support/base64.h"

#include <array>

namespace qx {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kAlphabet into a table over all byte values; -1 marks a byte outside the alphabet, '='
// included.
constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}
constexpr auto kValues = make_values();
}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    const std::uint32_t n = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    o[0] = kAlphabet[n >> 18 & 63];
    o[1] = kAlphabet[n >> 12 & 63];
    o[2] = kAlphabet[n >> 6 & 63];
    o[3] = kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {  // the '=' padding is already in place
    // Missing bytes count as zero bits. The single byte 0x41 gives n = 0x410000, whose top two
    // sextets are both 16, so the text is "QQ==".
    const std::uint32_t n = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    o[0] = kAlphabet[n >> 18 & 63];
    o[1] = kAlphabet[n >> 12 & 63];
    if (rest == 2) o[2] = kAlphabet[n >> 6 & 63];
  }
  return out;
}

std::optional<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return Bytes{};
  // The text has at least four characters here, so looking at the last two is in range. "QQ==" has
  // padding 2 and decodes to 4 / 4 * 3 - 2 = 1 byte.
  const std::size_t padding = text.back() != '=' ? 0 : text[text.size() - 2] == '=' ? 2 : 1;
  Bytes out(text.size() / 4 * 3 - padding);
  // The cast keeps the index in 0 to 255 where char is signed.
  const auto value = [&](std::size_t k) { return kValues[static_cast<unsigned char>(text[k])]; };

  // Whole groups first; the last group, which may hold padding, after.
  const std::size_t full = text.size() / 4 - 1;
  std::uint8_t* o = out.data();
  for (std::size_t g = 0; g < full; ++g, o += 3) {
    const std::size_t k = g * 4;
    const int a = value(k), b = value(k + 1), c = value(k + 2), d = value(k + 3);
    // -1 has its sign bit set, so the OR is negative as soon as one value is bad.
    if ((a | b | c | d) < 0) return std::nullopt;  // a '=' here is a bad character too
    const std::uint32_t n = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
    o[0] = static_cast<std::uint8_t>(n >> 16);
    o[1] = static_cast<std::uint8_t>(n >> 8);
    o[2] = static_cast<std::uint8_t>(n);
  }
  const std::size_t k = full * 4;
  const int a = value(k), b = value(k + 1);
  // Only the counted padding is replaced by zero bits; an '=' further forward, as in "Q===", still
  // looks up as -1 and is rejected below.
  const int c = padding >= 2 ? 0 : value(k + 2);
  const int d = padding >= 1 ? 0 : value(k + 3);
  if ((a | b | c | d) < 0) return std::nullopt;
  const std::uint32_t n = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
  // Bits that padding leaves over must be zero, so that each byte string has exactly one encoding.
  if ((padding == 2 && (n & 0xffff) != 0) || (padding == 1 && (n & 0xff) != 0)) return std::nullopt;
  o[0] = static_cast<std::uint8_t>(n >> 16);
  if (padding < 2) o[1] = static_cast<std::uint8_t>(n >> 8);
  if (padding < 1) o[2] = static_cast<std::uint8_t>(n);
  return out;
}

}  // namespace qx
