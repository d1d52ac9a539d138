#pragma once
// Reads one kind's options through every input form, for table tests that state one expected text
// per case and the form-specific texts where the forms differ.

#include <nlohmann/json.hpp>
#include <string>

#include "settings/read.h"
#include "settings/write.h"

namespace qx::settings::testing {

enum class Via {
  TextTypeFirst,     // stored text as this system writes it: options read straight from the text
  TextOptionsFirst,  // stored text with "options" first: buffered from text
  ParsedObject,      // a page argument object: "options" sorts first, so buffered from the value
  ParsedArray,       // a page argument [kind, options]: read from the parsed value
};
inline constexpr Via kAllVias[] = {Via::TextTypeFirst, Via::TextOptionsFirst, Via::ParsedObject,
                                   Via::ParsedArray};

inline const char* via_name(Via v) {
  switch (v) {
    case Via::TextTypeFirst:
      return "text, type first";
    case Via::TextOptionsFirst:
      return "text, options first";
    case Via::ParsedObject:
      return "parsed object";
    case Via::ParsedArray:
      return "parsed array";
  }
  return "";
}

inline std::string quote(std::string_view kind) {
  return nlohmann::json(std::string(kind)).dump();
}

inline ConnectionConfig read_via(Via via, std::string_view kind, std::string_view options) {
  std::string k = quote(kind);
  std::string o(options);
  switch (via) {
    case Via::TextTypeFirst:
      return read_connection_config_json("{\"type\":" + k + ",\"options\":" + o + "}");
    case Via::TextOptionsFirst:
      return read_connection_config_json("{\"options\":" + o + ",\"type\":" + k + "}");
    case Via::ParsedObject:
      return deserialize_connection_config_value(
          nlohmann::json::parse("{\"type\":" + k + ",\"options\":" + o + "}"));
    case Via::ParsedArray:
      return deserialize_connection_config_value(nlohmann::json::parse("[" + k + "," + o + "]"));
  }
  throw std::logic_error("via");
}

// "" on success, else the message without its position.
inline std::string error_via(Via via, std::string_view kind, std::string_view options) {
  try {
    read_via(via, kind, options);
    return "";
  } catch (const json::Error& e) {
    return e.message();
  }
}

}  // namespace qx::settings::testing
