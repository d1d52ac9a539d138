#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace qx::query {

// A JSON value as cell text: two-space indent, members in ascending byte order of their keys, no line break
// after the last bracket. Never fails: text that is not valid UTF-8 is written with U+FFFD in its place.
std::string pretty_json(nlohmann::json value);

}  // namespace qx::query
