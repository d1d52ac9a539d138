/*
 * Lowercases UTF-8 text and strips Unicode white space from its ends. Both public functions walk
 * the text one sequence at a time: utf8_sequence_length gives the length at an index, or 0 for
 * ill-formed bytes, and decode turns a well-formed sequence into a code point. Ill-formed bytes
 * are kept and count as non-space.
 */
#include "httpsql/text.h"

#include <locale.h>

#include <clocale>
#include <cwctype>

#include "support/utf8.h"

namespace qx::httpsql {
namespace {

// Checks nothing itself: n must be the non-zero length found at i, so that every byte read lies
// inside s. For example, C3 89 gives (0x03 << 6) | 0x09 = U+00C9.
char32_t decode(std::string_view s, std::size_t i, std::size_t n) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  switch (n) {
    case 1:
      return b(0);
    case 2:
      return (char32_t(b(0) & 0x1f) << 6) | (b(1) & 0x3f);
    case 3:
      return (char32_t(b(0) & 0x0f) << 12) | (char32_t(b(1) & 0x3f) << 6) | (b(2) & 0x3f);
    default:
      return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3f) << 12) | (char32_t(b(2) & 0x3f) << 6) |
             (b(3) & 0x3f);
  }
}

void encode(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// The C library's Unicode tables, independent of the process's own locale.
locale_t unicode_ctype() {
  // Created once, on first use, and kept for the life of the process. A failed newlocale stays
  // null, so the caller has to test the result.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out += (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte + 32) : static_cast<char>(byte);
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence_length(text, i, bad);
    if (n == 0) {
      // The step is at least one byte even when bad is 0; otherwise the loop would never end.
      out += text.substr(i, bad ? bad : 1);
      i += bad ? bad : 1;
      continue;
    }
    const char32_t c = decode(text, i, n);
    const locale_t locale = unicode_ctype();
    // Without a locale the character passes through unchanged. The result may need more bytes than
    // the source, as with U+023A (two) to U+2C65 (three), so the reserved size is only a starting
    // point.
    encode(out, locale ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale)) : c);
    i += n;
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  // Scans forward for the first and last non-space characters, so the end never splits a sequence.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad = 0;
    std::size_t n = utf8_sequence_length(text, i, bad);
    const bool space = n != 0 && white_space(decode(text, i, n));
    if (n == 0) n = bad ? bad : 1;
    if (!space) {
      // begin equal to text.size() means that no non-space has been seen yet, since a real index
      // is always smaller.
      if (begin == text.size()) begin = i;
      end = i + n;
    }
    i += n;
  }
  return begin == text.size() ? std::string_view() : text.substr(begin, end - begin);
}

}  // namespace qx::httpsql
