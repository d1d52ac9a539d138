#pragma once
// Compares two byte strings of any size without printing them whole. EXPECT_EQ prints both values and diffs
// them line by line, which for strings of megabytes takes gigabytes and minutes: a failing test would take
// the machine down instead of failing. A failure here names both sizes and digests, the first offset where
// they differ, and a short excerpt of each side there. Usage: EXPECT_TRUE(same_bytes(actual, expected)) <<
// what was read;

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace qx::test_support {

namespace same_bytes_detail {

// FNV-1a over the bytes: enough to tell two failing runs apart at a glance.
inline std::uint64_t digest(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  return h;
}

// Up to `n` bytes from `at` on as a C string literal: printable ASCII as it is, any other byte as \xHH.
inline std::string excerpt(std::string_view bytes, std::size_t at, std::size_t n) {
  std::string out = "\"";
  for (std::size_t k = at; k < std::min(bytes.size(), at + n); ++k) {
    const auto c = static_cast<unsigned char>(bytes[k]);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  out += at + n < bytes.size() ? "\"..." : "\"";
  return out;
}

inline std::string summary(std::string_view bytes) {
  char digest_text[17];
  std::snprintf(digest_text, sizeof digest_text, "%016llx", static_cast<unsigned long long>(digest(bytes)));
  return std::to_string(bytes.size()) + " bytes, digest " + digest_text;
}

}  // namespace same_bytes_detail

inline ::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected) {
  namespace d = same_bytes_detail;
  if (actual == expected) return ::testing::AssertionSuccess();
  const std::size_t common = std::min(actual.size(), expected.size());
  const std::size_t at = static_cast<std::size_t>(
      std::mismatch(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(common), expected.begin())
          .first -
      actual.begin());
  const std::size_t from = at - std::min<std::size_t>(at, 16);
  return ::testing::AssertionFailure()
         << "the bytes differ first at offset " << at << "\n  actual:   " << d::summary(actual) << "; from "
         << from << ": " << d::excerpt(actual, from, 48) << "\n  expected: " << d::summary(expected)
         << "; from " << from << ": " << d::excerpt(expected, from, 48) << "\n";
}

inline ::testing::AssertionResult same_bytes(std::span<const std::uint8_t> actual,
                                             std::span<const std::uint8_t> expected) {
  return same_bytes(std::string_view(reinterpret_cast<const char*>(actual.data()), actual.size()),
                    std::string_view(reinterpret_cast<const char*>(expected.data()), expected.size()));
}

}  // namespace qx::test_support
