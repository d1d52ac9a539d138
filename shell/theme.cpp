#include "shell/theme.h"

#include <fstream>
#include <iterator>

#include "shell/paths.h"

namespace qx::shell {

std::string_view theme_name(Theme theme) {
  switch (theme) {
    case Theme::kLight:
      return "light";
    case Theme::kDark:
      return "dark";
    case Theme::kAuto:
      break;
  }
  return "auto";
}

std::optional<Theme> parse_theme(std::string_view name) {
  if (name == "auto") return Theme::kAuto;
  if (name == "light") return Theme::kLight;
  if (name == "dark") return Theme::kDark;
  return std::nullopt;
}

Theme read_theme_file(const std::filesystem::path& folder) {
  std::ifstream in(folder / ".theme", std::ios::binary);
  if (!in) return Theme::kAuto;
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  if (text == "dark") return Theme::kDark;
  if (text == "light") return Theme::kLight;
  return Theme::kAuto;
}

std::optional<std::string> write_theme_file(const std::filesystem::path& folder, Theme theme) {
  if (auto error = write_file(folder / ".theme", theme_name(theme)))
    return "Failed to save the theme: " + *error;
  return std::nullopt;
}

}  // namespace qx::shell
