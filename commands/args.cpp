/*
 * Reads a command's named arguments out of the call's payload. The typed readers reach their value
 * through find, which rejects a bytes payload, a missing key and too deep a nesting, then check
 * the JSON type without converting between types. A mismatch goes to refuse, whose engine error is
 * caught in record and rethrown with the command and key added. Only present looks at the payload
 * without find, so it can answer without throwing for a missing key.
 */
#include "commands/args.h"

#include <limits>

#include "json/error.h"
#include "json/nesting.h"
#include "json/tree_source.h"
#include "settings/read.h"

namespace qx::commands {
namespace {

constexpr std::string_view kString = "a string";
constexpr std::string_view kBorrowedString = "a borrowed string";
constexpr std::string_view kBoolean = "a boolean";
constexpr std::string_view kSequence = "a sequence";
constexpr std::string_view kMap = "a map";

// Throws the engine's "invalid type" for the value against `expected`.
[[noreturn]] void refuse(const nlohmann::json& value, std::string_view expected) {
  // A source is built over the value just to get the engine's own wording for the mismatch.
  json::TreeSource source(json::Form::Parsed, value);
  source.invalid_type(expected);
}

}  // namespace

const nlohmann::json& Args::find(std::string_view key) const {
  const auto* json = std::get_if<nlohmann::json>(&call_.payload);
  if (!json) {
    std::string reason = "command " + call_.name + " expected a value for key ";
    reason.append(key).append(" but the IPC call used a bytes payload");
    throw fail(key, reason);
  }
  // JSON that is no object, such as an array, has no keys and falls through to the missing-key
  // error. A member holding null is found and returned, leaving its refusal to the reader.
  if (json->is_object()) {
    auto it = json->find(std::string(key));
    if (it != json->end()) {
      // Nothing may copy, compare or write a value nested this deep: each of those recurses per level.
      if (json::nested_deeper_than(*it)) throw fail(key, json::nesting_reason());
      return *it;
    }
  }
  std::string reason = "command " + call_.name + " missing required key ";
  reason.append(key);
  throw fail(key, reason);
}

std::string Args::text(std::string_view key) const {
  return std::string(borrowed_text(key, kString));
}

std::string_view Args::borrowed_text(std::string_view key) const {
  return borrowed_text(key, kBorrowedString);
}

std::string_view Args::borrowed_text(std::string_view key, std::string_view expected) const {
  const nlohmann::json& value = find(key);
  // The lookup is repeated inside record so that the error from refuse gets the command and key.
  // The lambda's int is never produced: refuse does not return.
  if (!value.is_string()) record(key, [&](const nlohmann::json& v) -> int { refuse(v, expected); });
  // The view points into the string stored in the payload, so it must not outlive the call; text
  // copies it for that reason.
  return value.get_ref<const std::string&>();
}

bool Args::present(std::string_view key) const {
  const auto* json = std::get_if<nlohmann::json>(&call_.payload);
  return !json ||
         (json->is_object() && json->contains(std::string(key)) && !json->at(std::string(key)).is_null());
}

std::optional<std::string> Args::optional_text(std::string_view key) const {
  // Only absence and null give none; a present value of another type, such as 5, still throws in
  // text.
  if (!present(key)) return std::nullopt;
  return text(key);
}

bool Args::boolean(std::string_view key) const {
  const nlohmann::json& value = find(key);
  if (!value.is_boolean()) record(key, [&](const nlohmann::json& v) -> int { refuse(v, kBoolean); });
  return value.get<bool>();
}

template <class T>
T Args::integer(std::string_view key, std::string_view expected) const {
  return record(key, [&](const nlohmann::json& value) -> T {
    // Must come before the signed test, because is_number_integer is true for unsigned values too.
    // Read as signed, 18446744073709551615 would become -1 and pass as an i64.
    if (value.is_number_unsigned()) {
      auto v = value.get<std::uint64_t>();
      // For u32, 4294967295 passes and 4294967296 is refused.
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        throw json::Error::invalid_value(json::describe_unsigned(v), expected);
      return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
      auto v = value.get<std::int64_t>();
      // The upper bound is compared unsigned, so v > 0 has to guard it: -1 would cast to
      // 18446744073709551615 and be refused as an i32. For u32 the minimum is 0, which refuses
      // every negative number.
      if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (v > 0 &&
           static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        throw json::Error::invalid_value(json::describe_signed(v), expected);
      return static_cast<T>(v);
    }
    refuse(value, expected);  // floats, whatever their value, and every other type
  });
}

std::uint32_t Args::u32(std::string_view key) const {
  return integer<std::uint32_t>(key, "u32");
}
std::int32_t Args::i32(std::string_view key) const {
  return integer<std::int32_t>(key, "i32");
}
std::int64_t Args::i64(std::string_view key) const {
  return integer<std::int64_t>(key, "i64");
}

std::vector<std::string> Args::texts(std::string_view key) const {
  return record(key, [&](const nlohmann::json& value) {
    if (!value.is_array()) refuse(value, kSequence);
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
      // One element of another type refuses the whole list; no partial result is returned.
      if (!element.is_string()) refuse(element, kString);
      out.push_back(element.get<std::string>());
    }
    return out;
  });
}

nlohmann::json Args::object(std::string_view key) const {
  return record(key, [&](const nlohmann::json& value) {
    if (!value.is_object()) refuse(value, kMap);
    // Returns a copy, which stays valid after the call is gone. Copying recurses per level, so it
    // depends on the depth check in find having run first.
    return value;
  });
}

nlohmann::json Args::array(std::string_view key) const {
  return record(key, [&](const nlohmann::json& value) {
    if (!value.is_array()) refuse(value, kSequence);
    return value;
  });
}

settings::SqlDatabaseKind Args::sql_kind(std::string_view key) const {
  // No type check here: whatever the settings reader throws as a std::exception becomes this
  // argument's error through record.
  return record(key,
                [](const nlohmann::json& value) { return settings::read_sql_database_kind_value(value); });
}

}  // namespace qx::commands
