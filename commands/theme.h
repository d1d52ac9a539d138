#pragma once
// The colour theme and its file `.theme` in the data folder: exactly "auto", "light" or "dark".

#include <array>
#include <filesystem>
#include <string_view>

namespace qx::commands {

enum class Theme { Auto, Light, Dark };
// Indexed by Theme.
inline constexpr std::array<std::string_view, 3> kThemeNames = {"auto", "light", "dark"};

std::string_view theme_name(Theme theme);
// Only the whole content "light" or "dark" counts; anything else, or no readable file, is auto.
Theme read_theme_file(const std::filesystem::path& folder);
// Replaces the file; false when it could not be written.
bool write_theme_file(const std::filesystem::path& folder, Theme theme);

}  // namespace qx::commands
