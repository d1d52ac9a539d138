/*
 * Looks up entry points in a loaded driver with dlsym, and closes its handles in reverse order of
 * opening.
 */
#include "drivers/library.h"

#include <dlfcn.h>

#include "drivers/driver_error.h"

namespace qx::drivers {

LoadedLibrary::~LoadedLibrary() {
  if (handle) dlclose(handle);
  for (auto it = needed.rbegin(); it != needed.rend(); ++it) dlclose(*it);
}

void* resolve_driver_symbol(const DriverLibrary& library, const std::string& name) {
  // Clears any older error, so the text read below belongs to this lookup.
  dlerror();
  void* address = dlsym(library->handle, name.c_str());
  if (address) return address;
  const char* text = dlerror();
  throw DriverError::library(text ? text : "dlsym failed, but system did not report the error");
}

void* find_driver_symbol(const DriverLibrary& library, const std::string& name) {
  return dlsym(library->handle, name.c_str());
}

}  // namespace qx::drivers
