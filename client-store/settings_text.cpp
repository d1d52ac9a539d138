/*
 * Checks that connection settings are JSON with a type name and options, and rewrites them in one
 * object form with the type first. Reading and writing share the same path, so both give the same
 * text for the same settings. The options are carried through unexamined.
 */
#include "client-store/settings_text.h"

#include <nlohmann/json.hpp>

#include "client-store/error.h"
#include "client-store/record.h"

namespace qx::store {
namespace {

[[noreturn]] void fail(const std::string& reason) { throw LocalDataCryptoError(CryptoErrorKind::Json, reason); }

nlohmann::ordered_json parse(const std::string& text) {
  try {
    return nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    fail(e.what());
  }
}

std::string envelope(const nlohmann::ordered_json& type, const nlohmann::ordered_json& options) {
  if (!type.is_string()) fail("invalid type: expected a connection kind name");
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["type"] = type;
  out["options"] = options;
  return compact(out);
}

// The pair ["a", {}] becomes an object with type "a" and empty options. Other keys of an object
// are dropped, since only these two are copied.
std::string normalise(const std::string& text) {
  const auto value = parse(text);
  if (value.is_array()) {
    if (value.size() != 2) fail("invalid length " + std::to_string(value.size()) + ", expected 2 elements");
    return envelope(value[0], value[1]);
  }
  if (!value.is_object()) fail("invalid type: expected adjacently tagged enum ConnectionConfig");
  if (!value.contains("type")) fail("missing field `type`");
  if (!value.contains("options")) fail("missing field `options`");
  return envelope(value["type"], value["options"]);
}

}  // namespace

std::string write_settings_text(const std::string& config) { return normalise(config); }

std::string read_settings_text(const std::string& text) { return normalise(text); }

}  // namespace qx::store
