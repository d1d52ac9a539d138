#pragma once
// A system library opened when it is first needed, not by the dynamic loader at start-up. Every library a
// program links is loaded, and every symbol it imports bound, before main runs, in each process: one that
// only a rare command uses (the Secret Service's, fontconfig, with their own dependencies) would slow every
// start. The library stays loaded for the rest of the process, as threads it started may still run its code.

#include <string>

namespace qx {

class SharedLibrary {
 public:
  // Opens `soname` (e.g. "libsecret-1.so.0"); throws std::runtime_error with the loader's reason.
  explicit SharedLibrary(std::string soname);

  // The function `name` as its declaration's type F, e.g. function<decltype(FcInit)>("FcInit"); throws
  // std::runtime_error when the library has none.
  template <class F>
  F* function(const char* name) const {
    return reinterpret_cast<F*>(address(name));
  }

 private:
  void* address(const char* name) const;

  std::string soname_;
  void* handle_;
};

}  // namespace qx
