#pragma once

// Building blocks for hand-written protocol bytes in tests.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qx::pg::testing {

// A string literal with its embedded NULs, without the terminating one.
template <std::size_t N>
std::string lit(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// One backend or frontend message: its type byte, its big-endian length (which counts itself) and its body.
inline std::string frame(char type, std::string_view body) {
  std::string out(1, type);
  auto length = static_cast<std::uint32_t>(body.size() + 4);
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>(length >> shift);
  return out + std::string(body);
}

}  // namespace qx::pg::testing
