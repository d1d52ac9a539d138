#pragma once
// UTF-8 validation for the readers: JSON text must be UTF-8, and so must buffered bytes read as text.

#include <cstddef>
#include <string_view>

namespace qx::json {

// Length of the well-formed UTF-8 sequence that starts at s[i] (a byte >= 0x80), or 0 when it is
// malformed (overlong, a surrogate, beyond U+10FFFF or cut short).
std::size_t utf8_sequence(std::string_view s, std::size_t i);

bool is_utf8(std::string_view s);

}  // namespace qx::json
