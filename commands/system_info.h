#pragma once
// Facts about the machine that the application-state commands report.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qx::commands {

// PRETTY_HOSTNAME of a machine-info file (shell-style KEY=value lines, the value optionally quoted).
std::optional<std::string> pretty_hostname(const std::filesystem::path& machine_info);
// The pretty host name, else gethostname's (when UTF-8), else "LocalHost".
std::string machine_name(const std::filesystem::path& machine_info = "/etc/machine-info");

// Family names of the installed fonts (fontconfig), each once, sorted by their bytes, shorter prefix first.
std::vector<std::string> installed_font_families();
// The ordering used for the list: bytewise, each name once.
void sort_font_families(std::vector<std::string>& names);

}  // namespace qx::commands
