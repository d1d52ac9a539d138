#pragma once
// The saved-connection record as a window command receives it, and the script that hands it to the page.

#include <nlohmann/json.hpp>
#include <string>

#include "client-store/connections.h"

namespace qx::commands {

// {"cid","name","config"} (or the three as an array), by the JSON engine's record rules.
store::ConnectionItemResult read_connection_item(const nlohmann::json& value);

// "window.__CONNECTION = '<record JSON>';" with backslashes doubled and single quotes escaped, so the page
// receives the record text unchanged. Throws CommandError "Failed to serialize connection: {}".
std::string connection_init_script(const store::ConnectionItemResult& item);

}  // namespace qx::commands
