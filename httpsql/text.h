#pragma once
// Text rules the engine clients share: Unicode lower case for type names and Unicode white space.

#include <string>
#include <string_view>

namespace qx::httpsql {

// Lower case by Unicode's simple mappings (ASCII takes a fast path); ill-formed bytes are kept.
std::string unicode_lower(std::string_view text);
// `text` without Unicode White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace qx::httpsql
