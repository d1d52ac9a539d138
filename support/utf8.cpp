/*
 * Walks text by the lengths utf8_sequence_length() reports, to find, describe or replace
 * ill-formed UTF-8.
 */
#include "support/utf8.h"

#include <cstring>

namespace qx {

std::optional<std::size_t> utf8_error_at(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  for (std::size_t i = 0;;) {
    // Runs of ASCII, the common case, eight bytes at a time.
    for (std::uint64_t word; i + 8 <= text.size(); i += 8) {
      std::memcpy(&word, text.data() + i, 8);
      if (word & kHighBits) break;
    }
    if (i >= text.size()) return std::nullopt;
    // Fewer than eight bytes left, or a word with a high bit, go one sequence at a time from here.
    const std::size_t n = utf8_sequence_length(text, i);
    if (n == 0) return i;
    i += n;
  }
}

std::string describe_utf8_error(std::string_view text) {
  const auto at = utf8_error_at(text);
  if (!at) return {};
  std::size_t bad = 0;
  utf8_sequence_length(text, *at, bad);
  // A valid lead whose ill-formed prefix runs to the end was only cut short.
  const auto lead = static_cast<unsigned char>(text[*at]);
  // E2 82 at the end gives bad = 2 and is incomplete; a lone 80 there also reaches the end, but
  // cannot start a sequence, so it is invalid.
  if (*at + bad == text.size() && lead >= 0xC2 && lead <= 0xF4)
    return "incomplete utf-8 byte sequence from index " + std::to_string(*at);
  return "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " + std::to_string(*at);
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t bad = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence_length(text, i, bad);
    if (n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out.append("\xef\xbf\xbd");
      // bad is at least 1, so the loop moves on.
      i += bad;
    }
  }
  return out;
}

}  // namespace qx
