// Fuzzes the stored-settings reader: any text either fails with an error or reads to settings that
// write and read back to themselves, in both key orders and from a parsed value.

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "settings/read.h"
#include "settings/write.h"

using namespace qx::settings;

namespace {

void check_round_trip(const ConnectionConfig& c) {
  std::string text = to_json(c);
  if (!(read_connection_config_json(text) == c)) std::abort();
  auto opt = text.find(",\"options\":");
  std::string swapped =
      "{" + text.substr(opt + 1, text.size() - opt - 2) + "," + text.substr(1, opt - 1) + "}";
  if (!(read_connection_config_json(swapped) == c)) std::abort();
  if (!(deserialize_connection_config_value(nlohmann::json::parse(text)) == c)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    check_round_trip(read_connection_config_json(text));
  } catch (const qx::json::Error&) {
  }
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_discarded()) {
    try {
      check_round_trip(deserialize_connection_config_value(parsed));
    } catch (const qx::json::Error&) {
    }
  }
  return 0;
}
