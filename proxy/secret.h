#pragma once

#include <string.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qx::proxy {

inline void wipe(std::string& s) {
  ::explicit_bzero(s.data(), s.size());
}
inline void wipe(std::vector<std::uint8_t>& b) {
  if (!b.empty()) ::explicit_bzero(b.data(), b.size());
}

// Key material that is wiped before its memory is given back.
struct Secret {
  std::string text;
  Secret() = default;
  explicit Secret(std::string t) : text(std::move(t)) {}
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept : text(std::move(other.text)) {}
  ~Secret() { wipe(text); }
};

struct SecretBytes {
  std::vector<std::uint8_t> bytes;
  SecretBytes() = default;
  explicit SecretBytes(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes(std::move(other.bytes)) {}
  ~SecretBytes() { wipe(bytes); }
};

}  // namespace qx::proxy
