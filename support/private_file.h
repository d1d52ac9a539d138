#pragma once

#include <filesystem>
#include <string_view>

namespace qx {

// Replaces the whole of `file` with `text` at once (written beside it, then renamed over it), readable by its
// owner alone (the file 0600, its folder made and kept 0700). Returns false when it could not.
bool replace_private(const std::filesystem::path& file, std::string_view text);

}  // namespace qx
