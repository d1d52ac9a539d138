#pragma once
// The data folder and the small file writes of the shell.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qx::shell {

inline constexpr std::string_view kAppId = "app.quarnetix.desktop";

// ${XDG_DATA_HOME:-$HOME/.local/share}/app.quarnetix.desktop; nothing when neither variable gives a
// usable absolute folder.
std::optional<std::filesystem::path> data_folder();

// Creates the folder with its parents when missing and keeps it private (0700); failures are ignored,
// as the later reads and writes report them.
void ensure_private_folder(const std::filesystem::path& folder);

// Writes the bytes to a temporary file beside `path` (0600), flushes it to disk and renames it over
// `path`. Returns the error's text on failure; `path` is then untouched.
std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);
// A file the user named (or the theme's): written beside `path` under a fresh name and renamed over it once
// whole (ReplacingFile: through a link, keeping a replaced file's mode, a new one 0600). Returns the error's
// text, which names the file, on failure; `path` is then untouched.
std::optional<std::string> write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qx::shell
