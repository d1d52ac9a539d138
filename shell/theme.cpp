/*
 * Turns theme names into values and saves them for the shell.
 */
#include "shell/theme.h"

#include "shell/paths.h"

namespace qx::shell {

std::optional<Theme> parse_theme(std::string_view name) {
  // The index becomes the enum value, so kThemeNames must keep the order of Theme.
  for (std::size_t i = 0; i < commands::kThemeNames.size(); ++i)
    if (name == commands::kThemeNames[i]) return static_cast<Theme>(i);
  return std::nullopt;
}

std::optional<std::string> write_theme_file(const std::filesystem::path& folder, Theme theme) {
  if (auto error = write_file(folder / ".theme", theme_name(theme)))
    return "Failed to save the theme: " + *error;
  return std::nullopt;
}

}  // namespace qx::shell
