#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace qx {

// Length of the well-formed UTF-8 sequence starting at text[i] (i < text.size()), or 0 when none starts
// there; then `bad` is the length of the maximal ill-formed prefix (at least 1), which is what one U+FFFD
// replaces. Well-formed means no overlong forms, no surrogates (U+D800..U+DFFF), nothing past U+10FFFF and
// no truncated or stray continuation bytes. Inline: the JSON text reader calls it per non-ASCII byte.
inline std::size_t utf8_sequence_length(std::string_view text, std::size_t i, std::size_t& bad) {
  const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = at(i);
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xbf;  // allowed range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) {
    need = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    need = 3;
    if (lead == 0xe0) lo = 0xa0;  // overlong
    if (lead == 0xed) hi = 0x9f;  // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    need = 4;
    if (lead == 0xf0) lo = 0x90;  // overlong
    if (lead == 0xf4) hi = 0x8f;  // past U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    const bool ok = i + k < text.size() &&
                    (k == 1 ? at(i + k) >= lo && at(i + k) <= hi : at(i + k) >= 0x80 && at(i + k) <= 0xbf);
    if (!ok) {
      bad = k;
      return 0;
    }
  }
  return need;
}

inline std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  std::size_t bad = 0;
  return utf8_sequence_length(text, i, bad);
}

// Where the first ill-formed sequence begins, or nullopt for well-formed text.
std::optional<std::size_t> utf8_error_at(std::string_view text);

// Every byte below 0x80: a word at a time, the last word overlapping the one before, without a branch per
// word.
inline bool is_ascii(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  const char* p = text.data();
  const std::size_t n = text.size();
  std::uint64_t seen = 0;
  if (n >= 8) {
    std::uint64_t word;
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&word, p + i, 8);
      seen |= word;
    }
    std::memcpy(&word, p + n - 8, 8);
    seen |= word;
  } else {
    for (std::size_t i = 0; i < n; ++i) seen |= static_cast<std::uint8_t>(p[i]);
  }
  return !(seen & kHighBits);
}

// Well-formed UTF-8 (see utf8_sequence_length). Inline, with the ASCII case first: reply encoders check every
// text cell of a result.
inline bool is_valid_utf8(std::string_view text) {
  return is_ascii(text) || !utf8_error_at(text);
}

// The decoder's description of the first ill-formed sequence ("invalid utf-8 sequence of 1 bytes from
// index 0", "incomplete utf-8 byte sequence from index 2"); "" for well-formed text.
std::string describe_utf8_error(std::string_view text);

// `text` with each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace qx
