#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/bytes.h"

namespace qx {

// Lower-case hex, two digits a byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);

// Accepts either case; nullopt on an odd length or a character that is not a hex digit.
std::optional<Bytes> hex_decode(std::string_view text);

}  // namespace qx
