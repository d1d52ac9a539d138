#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/bytes.h"

namespace qx {

// Standard alphabet (A-Z a-z 0-9 + /), always padded with '=' to a multiple of four.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict: the length must be a multiple of four, '=' may only close the text (at most two), the bits
// that padding leaves over must be zero, and no other character (whitespace included) is accepted.
std::optional<Bytes> base64_decode(std::string_view text);

}  // namespace qx
