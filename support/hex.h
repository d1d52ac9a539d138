#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/bytes.h"

namespace qx {

// The value of one hex digit of either case, or -1.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lower-case hex, two digits a byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);
// The same digits written to out, which has room for 2 * bytes.size() characters.
void hex_encode_to(std::span<const std::uint8_t> bytes, char* out);

// Accepts either case; nullopt on an odd length or a character that is not a hex digit.
std::optional<Bytes> hex_decode(std::string_view text);
// The same bytes written to out, which has room for text.size() / 2; false where hex_decode gives nullopt
// (out may then hold part of the bytes).
bool hex_decode_to(std::string_view text, std::uint8_t* out);

}  // namespace qx
