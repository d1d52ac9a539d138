/*
 * Supplies ids, timestamps and JSON conversion for stored rows. Stored text is parsed by one
 * function that throws on malformed text but returns nothing for excessive nesting; the stricter
 * variant calls it and turns that nothing into an error. Values go back to text through compact.
 */
#include "store/record.h"

#include "json/nesting.h"
#include "store/error.h"
#include "support/time.h"
#include "support/uuid.h"

namespace qx::store {

std::string new_record_id() {
  return uuid_v4();
}

std::int64_t unix_millis_now() {
  return unix_millis();
}

std::string json_string(std::string_view text) {
  return compact(nlohmann::json(std::string(text)));
}

std::string compact(const nlohmann::ordered_json& value) {
  // Indent -1 puts the text on one line without added spaces, and false leaves non-ASCII
  // characters unescaped. The library's default handler would throw on invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<nlohmann::json> parse_stored_json_within_limit(std::string_view text, std::size_t wrapping) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw deserialize_json_error(e.what());
  }
  // The allowance grows with the wrapping: a query that puts one array around a value passes 1, so
  // the value itself keeps its full limit.
  if (json::nested_deeper_than(value, json::kNestingLimit + wrapping)) return std::nullopt;
  return value;
}

nlohmann::json parse_stored_json(std::string_view text, std::size_t wrapping) {
  auto value = parse_stored_json_within_limit(text, wrapping);
  if (!value) throw deserialize_json_error(json::nesting_reason(json::kNestingLimit + wrapping));
  // The explicit move avoids copying the whole tree out of the optional.
  return std::move(*value);
}

nlohmann::ordered_json to_ordered(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      nlohmann::ordered_json out = nlohmann::ordered_json::object();
      // The source iterates in sorted key order and the ordered object appends new keys, so
      // {"b":1,"a":2} comes out as a, then b.
      for (const auto& [key, item] : value.items()) out[key] = to_ordered(item);
      return out;
    }
    case nlohmann::json::value_t::array: {
      nlohmann::ordered_json out = nlohmann::ordered_json::array();
      for (const auto& item : value) out.push_back(to_ordered(item));
      return out;
    }
    case nlohmann::json::value_t::string:
      return value.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return value.get<std::int64_t>();
    // Kept apart from signed integers so that values above the int64 maximum survive.
    case nlohmann::json::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    case nlohmann::json::value_t::number_float:
      return value.get<double>();
    default:
      return nullptr;
  }
}

}  // namespace qx::store
