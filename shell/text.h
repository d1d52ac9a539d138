#pragma once
// Small text helpers of the shell: percent-decoding and lossy UTF-8 for URL paths.
#include <string>
#include <string_view>

namespace qx::shell {

// Each "%" with two hexadecimal digits becomes that byte ("%2F" too); any other "%" stays as it is.
std::string percent_decode(std::string_view text);
// Every byte sequence that is not valid UTF-8 becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool valid_utf8(std::string_view bytes);

}  // namespace qx::shell
