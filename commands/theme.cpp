/*
 * Keeps the theme choice as one bare word in a small file, where a missing or unrecognised word
 * reads back as Auto.
 */
#include "commands/theme.h"

#include <fstream>
#include <iterator>
#include <string>

namespace qx::commands {
namespace {
constexpr std::string_view kFile = ".theme";
}  // namespace

std::string_view theme_name(Theme theme) {
  // The enum value is used directly as the index, so the enumerators and the name table must keep
  // the same order.
  return kThemeNames[static_cast<std::size_t>(theme)];
}

Theme read_theme_file(const std::filesystem::path& folder) {
  std::ifstream in(folder / kFile, std::ios::binary);
  if (!in) return Theme::Auto;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (content == "dark") return Theme::Dark;
  if (content == "light") return Theme::Light;
  return Theme::Auto;
}

bool write_theme_file(const std::filesystem::path& folder, Theme theme) {
  std::ofstream out(folder / kFile, std::ios::binary | std::ios::trunc);
  const auto name = theme_name(theme);
  out.write(name.data(), static_cast<std::streamsize>(name.size()));
  // Closing flushes the buffered bytes, so a failed open, write or flush all show in the stream
  // state tested next.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace qx::commands
