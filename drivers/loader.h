#pragma once
// Finds, fetches, checks and opens driver libraries. A driver file lives in the user's drivers folder and
// is used only while its SHA-256 matches the manifest; otherwise it is fetched again from the origin into
// a private temporary file and moved into place only once its digest matches. The file that is opened is
// the one that was hashed: the loader hashes an open descriptor and hands that same descriptor to the
// dynamic loader, so nothing can swap the file in between. A file is hashed once per process and file
// identity, and not at all while a record beside it vouches for that identity (drivers/verified_files.h).

#include <asio.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "drivers/library.h"
#include "drivers/manifest.h"

namespace qx::drivers {

struct LoaderSettings {
  std::string origin;            // "https://host[:port][/base]" or "file:///path/of/an/origin/tree"
  std::filesystem::path folder;  // where the driver files are kept
  DriverManifest manifest;
  std::optional<std::string> trusted_roots_pem;                    // in place of the system's roots (tests)
  std::chrono::milliseconds idle_limit{std::chrono::seconds(60)};  // a download silent this long fails
};

// The program's settings: the built-in manifest; the origin of the build (QX_DRIVER_ORIGIN), which the
// environment variable of that name overrides; the folder
// ${XDG_DATA_HOME:-$HOME/.local/share}/app.quarnetix.desktop/drivers. Throws DriverError Io when there is
// no home folder.
LoaderSettings default_loader_settings();

// Loads of one name run one after another; a second load finds the first one's file. Throws DriverError.
asio::awaitable<DriverLibrary> load_driver_library(std::string name, LoaderSettings settings);
asio::awaitable<DriverLibrary> load_driver_library(std::string name);

}  // namespace qx::drivers
