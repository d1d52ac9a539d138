/*
 * Derives from a manifest entry the name shown to users, the local file name and the path below
 * the download origin.
 */
#include "drivers/manifest.h"

#include <string_view>
#include <utility>

namespace qx::drivers {

std::string driver_display_name(const DriverFile& file) {
  static const std::pair<std::string_view, std::string_view> kNames[] = {
      {"duckdb", "the DuckDB driver"},       {"duckdb-engine", "the DuckDB driver's engine"},
      {"sqlcipher", "the SQLCipher driver"}, {"libsql", "the libSQL driver"},
      {"turso", "the Turso driver"},
  };
  for (const auto& [name, shown] : kNames) {
    if (name == file.name) return std::string(shown);
  }
  return "the driver " + file.name;
}

std::string driver_file_name(const DriverFile& file) {
  return "lib" + file.name + ".so";
}

// Version "1.0" of "duckdb" gives /drivers/libduckdb-x86_64-unknown-linux-gnu-1.0.so; the local
// file name carries no version.
std::string driver_download_path(const DriverFile& file) {
  return "/drivers/lib" + file.name + "-x86_64-unknown-linux-gnu-" + file.version + ".so";
}

}  // namespace qx::drivers
