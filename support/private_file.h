#pragma once

#include <filesystem>
#include <string_view>

namespace qx {

// Appends `text` to `file`, readable by its owner alone (the file 0600, its folder made and kept 0700).
// Returns false when the file cannot be opened; a short write is not retried beyond interruptions.
bool append_private(const std::filesystem::path& file, std::string_view text);
// Replaces the whole of `file` with `text` at once (written beside it, then renamed over it), with the same
// modes. Returns false when it could not.
bool replace_private(const std::filesystem::path& file, std::string_view text);

}  // namespace qx
