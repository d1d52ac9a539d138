#pragma once
// The saved-connection record as a window command receives it, and the script that hands it to the page.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "store/connections.h"

namespace qx::commands {

// {"cid","name","config"} (or the three as an array), by the JSON engine's record rules.
store::ConnectionItemResult read_connection_item(const nlohmann::json& value);

// Followed by the reason when a record cannot be written.
inline constexpr std::string_view kSerializeConnectionFailed = "Failed to serialize connection: ";

// "window.__CONNECTION = '<json_text>';" with backslashes doubled and single quotes escaped, so the page
// receives the record text unchanged.
std::string connection_script_for(std::string_view json_text);
// The script for the record. Throws CommandError "Failed to serialize connection: {}".
std::string connection_init_script(const store::ConnectionItemResult& item);

}  // namespace qx::commands
