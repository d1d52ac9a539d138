#pragma once
// How deeply a parsed value may nest. Parsing and destroying an nlohmann::json value are iterative, but
// copying, comparing and writing one recurse once per level: a value from outside (page arguments, event
// payloads, stored page data) is checked against this limit once parsed, before anything else touches it.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace qx::json {

// Far beyond any value the pages build, and far within what recursion on any thread's stack can take.
inline constexpr std::size_t kNestingLimit = 1000;

// Whether arrays and objects nest more than `limit` levels deep (a scalar is 0 levels, [] is 1), found
// without recursion.
bool nested_deeper_than(const nlohmann::json& value, std::size_t limit = kNestingLimit);
bool nested_deeper_than(const nlohmann::ordered_json& value, std::size_t limit = kNestingLimit);

// The reason given when a value nests too deep.
std::string nesting_reason(std::size_t limit = kNestingLimit);

}  // namespace qx::json
