#pragma once
// What the build made of each driver library: the file the loader fetches, checks and opens. The build
// generates the table (built_in_driver_manifest) from the files it laid out in its origin tree.

#include <cstdint>
#include <string>
#include <vector>

namespace qx::drivers {

struct DriverFile {
  std::string name;  // "sqlcipher", "duckdb", "libsql", "turso", or a library one of them needs
  std::string version;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
  std::string needs;   // the name of a file opened before this one (its engine), or empty
};

using DriverManifest = std::vector<DriverFile>;

const DriverManifest& built_in_driver_manifest();

// What the connections window calls the file: "the DuckDB driver", "the DuckDB driver's engine", ...
std::string driver_display_name(const DriverFile& file);
// "lib{name}.so", in the drivers folder.
std::string driver_file_name(const DriverFile& file);
// "/drivers/lib{name}-x86_64-unknown-linux-gnu-{version}.so", below the origin.
std::string driver_download_path(const DriverFile& file);

}  // namespace qx::drivers
