#pragma once
// A loaded driver library. Copies share it; the last one closes it (and then the libraries it needed).

#include <memory>
#include <string>
#include <vector>

namespace qx::drivers {

struct LoadedLibrary {
  void* handle = nullptr;
  std::vector<void*> needed;  // opened before it, closed after it
  ~LoadedLibrary();
};

using DriverLibrary = std::shared_ptr<LoadedLibrary>;

// The entry point `name`, looked up anew on every call; a missing one is DriverError Library with the
// dynamic loader's text.
void* resolve_driver_symbol(const DriverLibrary& library, const std::string& name);

// The entry point `name`, or null when the library has none (for optional entry points).
void* find_driver_symbol(const DriverLibrary& library, const std::string& name);

template <class Fn>
Fn resolve_driver_fn(const DriverLibrary& library, const std::string& name) {
  return reinterpret_cast<Fn>(resolve_driver_symbol(library, name));
}

template <class Fn>
Fn find_driver_fn(const DriverLibrary& library, const std::string& name) {
  return reinterpret_cast<Fn>(find_driver_symbol(library, name));
}

}  // namespace qx::drivers
