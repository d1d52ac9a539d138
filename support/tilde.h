#pragma once

#include <string>

namespace qx {

// `~` or `~/...` with the home directory put in ($HOME when set and not empty, else the user database's);
// left as given when no home is known or it is not UTF-8. Other paths, `~user/...` included, unchanged.
std::string expand_tilde(const std::string& path);

}  // namespace qx
