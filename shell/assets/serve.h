#pragma once
// How the application's own scheme answers a page request from the asset table.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets/asset_table.h"

namespace qx::shell {

struct AssetResponse {
  int status = 200;
  std::string mime;
  std::vector<std::uint8_t> body;
};

std::string_view mime_for_key(std::string_view key);

// `path` is the request URL's path as sent (percent-encoded; a query or fragment is cut off here too).
AssetResponse serve_asset(const AssetTable& table, std::string_view path);

}  // namespace qx::shell
