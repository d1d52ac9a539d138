#pragma once
// A variable the test servers' script exports (testing/servers.sh), or a failure that says to start them.

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace qx::test_support {

inline std::string server_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set: start the test servers first");
  return v;
}

}  // namespace qx::test_support
