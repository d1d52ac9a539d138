#pragma once
// The colour theme is the command layer's; the shell adds exact name parsing and a `.theme` write that
// reports its failure and keeps the file private.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/theme.h"

namespace qx::shell {

using commands::read_theme_file;
using commands::Theme;
using commands::theme_name;

// Exact, case-sensitive names only.
std::optional<Theme> parse_theme(std::string_view name);
// The error text when the file could not be written. Call it qualified: for a Theme argument,
// commands::write_theme_file is found too.
std::optional<std::string> write_theme_file(const std::filesystem::path& folder, Theme theme);

}  // namespace qx::shell
