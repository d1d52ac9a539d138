#pragma once

#include <string>
#include <string_view>

namespace qx {

// Well-formed UTF-8: no overlong forms, no surrogates (U+D800..U+DFFF), nothing past U+10FFFF,
// no truncated or stray continuation bytes.
bool is_valid_utf8(std::string_view text);

// `text` with each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace qx
