#pragma once

#include <stdexcept>

namespace qx::proxy {

// The private-key reader's error; what() is its text: "The key is encrypted", "Could not read key",
// "The key is corrupt", ...
class KeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kKeyEncrypted = "The key is encrypted";
inline constexpr const char* kKeyUnreadable = "Could not read key";
inline constexpr const char* kKeyCorrupt = "The key is corrupt";

}  // namespace qx::proxy
