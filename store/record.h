#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qx::store {

// Text keys of new rows (cid, qid, hid, wid): version-4 UUIDs, 36 lower-case characters.
std::string new_record_id();
// Unix milliseconds of the real-time clock, truncated.
std::int64_t unix_millis_now();

// A JSON string literal; bytes that are not UTF-8 become U+FFFD rather than failing the reply.
std::string json_string(std::string_view text);
// Compact text of a value; never throws on text that is not UTF-8.
std::string compact(const nlohmann::ordered_json& value);
std::string compact(const nlohmann::json& value);

// Page-owned JSON (provider, chat and agent settings) is held with object keys in ascending byte order and
// stored compact. Throws StoreError(DeserializeJson) when the text is not one JSON value, or when it nests
// deeper than page arguments may (json::kNestingLimit, plus `wrapping` levels a query put around them).
nlohmann::json parse_stored_json(std::string_view text, std::size_t wrapping = 0);

// The same, but nothing for a value nested too deep: only older versions stored such values, and a listing
// leaves their rows out (and keeps them) rather than failing.
std::optional<nlohmann::json> parse_stored_json_within_limit(std::string_view text, std::size_t wrapping = 0);

// A parsed value with sorted keys, as an ordered value whose document order is that sorted order.
nlohmann::ordered_json to_ordered(const nlohmann::json& value);

}  // namespace qx::store
