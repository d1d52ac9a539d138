#pragma once
// The colour theme and its file `.theme`: exactly "auto", "light" or "dark", nothing else.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qx::shell {

enum class Theme { kAuto, kLight, kDark };

std::string_view theme_name(Theme theme);
// Exact, case-sensitive names only.
std::optional<Theme> parse_theme(std::string_view name);
// Anything but the exact bytes "light" or "dark" (or an unreadable file) is auto.
Theme read_theme_file(const std::filesystem::path& folder);
// The error text when the file could not be written.
std::optional<std::string> write_theme_file(const std::filesystem::path& folder, Theme theme);

}  // namespace qx::shell
