/*
 * Checks opening a shared library at run time and calling a function found in it by name, then the
 * errors for a library or a function that is missing.
 */
#include "support/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace qx {
namespace {

// The loader's and the library's failures both say which library and what was missing.
std::string failure(const char* soname, const char* name) {
  try {
    // The pointer found is dropped uncalled, so void() need not match the function's real type.
    SharedLibrary(soname).function<void()>(name);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  // Empty means that nothing was thrown, and the caller's search then fails.
  return "";
}

TEST(SharedLibrary, CallsAFunctionOfTheLibraryItOpened) {
  const SharedLibrary z("libz.so.1");
  auto* version = z.function<const char*()>("zlibVersion");
  ASSERT_NE(version, nullptr);
  EXPECT_GT(std::strlen(version()), 0u);
}

TEST(SharedLibrary, MissingLibraryOrFunctionThrowsNamingIt) {
  const std::string library = failure("libqx-none.so.0", "zlibVersion");
  EXPECT_NE(library.find("cannot load libqx-none.so.0"), std::string::npos) << library;
  const std::string function = failure("libz.so.1", "qx_no_such_function");
  EXPECT_NE(function.find("libz.so.1 has no qx_no_such_function"), std::string::npos) << function;
}

}  // namespace
}  // namespace qx
