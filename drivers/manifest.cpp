#include "drivers/manifest.h"

namespace qx::drivers {

std::string driver_file_name(const DriverFile& file) { return "lib" + file.name + ".so"; }

std::string driver_download_path(const DriverFile& file) {
  return "/drivers/lib" + file.name + "-x86_64-unknown-linux-gnu-" + file.version + ".so";
}

}  // namespace qx::drivers
