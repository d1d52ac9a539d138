#pragma once
// Percent-decoding of URL paths (the UTF-8 helpers are support/utf8.h).
#include <string>
#include <string_view>

namespace qx::shell {

// Each "%" with two hexadecimal digits becomes that byte ("%2F" too); any other "%" stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace qx::shell
