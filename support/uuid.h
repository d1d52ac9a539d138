#pragma once

#include <string>
#include <string_view>

namespace qx {

// A random version-4 UUID as 36 lower-case characters (8-4-4-4-12), from the system's random source.
std::string uuid_v4();

// True when `text` has the shape uuid_v4() produces: lower-case hex, hyphens at 8, 13, 18, 23.
bool is_uuid_text(std::string_view text);

}  // namespace qx
