/*
 * Opens a library with dlopen and finds its functions with dlsym, turning a failure of either into
 * a std::runtime_error that carries dlerror's text.
 */
#include "support/shared_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace qx {
namespace {
std::string loader_error(const std::string& what) {
  const char* text = ::dlerror();
  return what + ": " + (text ? text : "unknown error");
}
}  // namespace

SharedLibrary::SharedLibrary(std::string soname)
    : soname_(std::move(soname)), handle_(::dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
  if (!handle_) throw std::runtime_error(loader_error("cannot load " + soname_));
}

// Clears any older loader error first, so that the text thrown belongs to this lookup.
void* SharedLibrary::address(const char* name) const {
  ::dlerror();
  void* found = ::dlsym(handle_, name);
  if (!found) throw std::runtime_error(loader_error(soname_ + " has no " + name));
  return found;
}

}  // namespace qx
