/*
 * Turns the host part of a URL into its canonical text and kind. parse_host() chooses the route:
 * brackets lead to the IPv6 parser and serializer, an opaque host is only checked and escaped, and
 * a special scheme's host is percent-decoded, converted to ASCII label by label and then read as
 * IPv4 if its last label looks like a number. That order matters, since escapes can hide dots,
 * digits or forbidden bytes until they are decoded. Refused input ends in a UrlError, except that
 * parse_ipv6() returns nullopt and leaves the error to its caller.
 */
#include "net/url_host.h"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "net/url_encode.h"
#include "support/ascii.h"
#include "support/utf8.h"

namespace qx::net {
namespace {

bool is_forbidden_host_byte(unsigned char b) {
  switch (b) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// "%" is refused only here: an opaque host may keep its escapes, while a domain has been decoded
// already.
bool is_forbidden_domain_byte(unsigned char b) {
  return is_forbidden_host_byte(b) || b <= 0x1f || b == '%' || b == 0x7f;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Labels arrive before lower-casing, so "XN--" has to match too.
bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// Splits on "." keeping empty parts, as the URL algorithms do ("a..b." has four parts).
std::vector<std::string_view> split_dots(std::string_view text) {
  // The result holds at least one part, even for empty text, which makes back() valid for the
  // callers. The parts point into `text`.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// An IPv4 number part: decimal, "0x" hex or "0" octal. Values past 2^32 are kept at 2^32 + 1, which every
// caller refuses, so no input overflows.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // A lone "0" is too short for a prefix and stays decimal. "0x1F" gives 31, "017" gives 15, "0x"
  // alone gives 0, and "08" is refused because 8 is no octal digit.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  constexpr std::uint64_t kBeyond = (std::uint64_t{1} << 32) + 1;
  std::uint64_t value = 0;
  for (char c : input) {
    const int d = radix == 16 ? hex_digit(c) : (is_digit(c) ? c - '0' : -1);
    if (d < 0 || d >= radix) return std::nullopt;
    // Clamping after each digit keeps the next product far below 2^64 however long the input is.
    value = std::min(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d), kBeyond);
  }
  return value;
}

UrlHost parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) throw UrlError(UrlErrorKind::InvalidIpv4Address);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) throw UrlError(UrlErrorKind::InvalidIpv4Address);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) throw UrlError(UrlErrorKind::InvalidIpv4Address);
  }
  const std::uint64_t last = numbers.back();
  // The last number fills all bytes the others leave: "192.168.257" has three parts, so its last
  // may go up to 65535, and 257 becomes the bytes 1 and 1, giving 192.168.1.1.
  if (last >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
    throw UrlError(UrlErrorKind::InvalidIpv4Address);
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) text += '.';
    text += std::to_string((address >> shift) & 0xff);
  }
  return {HostKind::Ipv4, std::move(text)};
}

// The three other full stops that UTS 46 maps to "." split labels just as "." does.
std::string unify_full_stops(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const std::string_view rest = domain.substr(i);
    if (rest.starts_with("\xe3\x80\x82") || rest.starts_with("\xef\xbc\x8e") ||
        rest.starts_with("\xef\xbd\xa1")) {
      out += '.';
      // Each sequence has three bytes: two are skipped here, the last by the loop.
      i += 2;
    } else {
      out += domain[i];
    }
  }
  return out;
}

// One label through UTS 46 (non-transitional) by libidn2: mapped, normalised, checked, as an A-label.
std::string label_to_ascii(std::string_view label) {
  const std::string input(label);
  char* output = nullptr;
  const int rc =
      idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(input.c_str()),
                     reinterpret_cast<std::uint8_t**>(&output), IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  // Takes the library's buffer before the result is tested, so the throw cannot leak it.
  std::unique_ptr<char, decltype(&idn2_free)> owned(output, &idn2_free);
  if (rc != IDN2_OK || !output) throw UrlError(UrlErrorKind::IdnaError);
  std::string out(output);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string domain_to_ascii(std::string_view domain) {
  // An ASCII label that is no A-label is only lower-cased; the others go through UTS 46. Asking libidn2
  // label by label keeps its stricter IDNA 2008 rules away from the plain ASCII labels.
  const std::string unified = unify_full_stops(domain);
  std::string out;
  bool first = true;
  for (auto label : split_dots(unified)) {
    // The flag, rather than an empty `out`, decides about the dot: for ".a" the first label is
    // empty and its dot must still be written.
    if (!first) out += '.';
    first = false;
    const bool ascii =
        std::all_of(label.begin(), label.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii && !starts_with_xn(label)) {
      for (char c : label) out += ascii_lower(c);
      continue;
    }
    // ASCII that UTS 46 keeps but the URL rules forbid fails here already, in the URL rules' words.
    for (char c : label) {
      // This also stops a NUL, which would cut the label short when label_to_ascii() passes it as
      // a C string.
      if (is_forbidden_domain_byte(static_cast<unsigned char>(c)))
        throw UrlError(UrlErrorKind::InvalidDomainCharacter);
    }
    out += label_to_ascii(label);
  }
  if (out.empty()) throw UrlError(UrlErrorKind::IdnaError);
  return out;
}

UrlHost parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_byte(static_cast<unsigned char>(c)))
      throw UrlError(UrlErrorKind::InvalidDomainCharacter);
  }
  if (input.empty()) return {HostKind::Empty, {}};
  return {HostKind::Opaque, percent_encode(input, EncodeSet::C0Control)};
}

}  // namespace

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  // Reading past the end gives -1, which no byte can equal thanks to the unsigned cast.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // "::" stands for at least one zero piece, so piece moves on, and compress remembers the index
    // just after it.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    // The separator after a piece was consumed below, so a ":" here is the second one of "::",
    // which may appear once.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && hex_digit(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hex, so the position goes back to read them as decimal. The IPv4
      // tail fills two pieces, hence it can start at index 6 at the latest.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          const unsigned digit = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = digit;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            *ipv4_piece = *ipv4_piece * 10 + digit;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share a piece: "1.2" gives 1 * 256 + 2 = 0x0102.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end is an error, while "1::" passes because another ":" follows.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces after "::" to the end, leaving zeros between. "::1" arrives with the 1 at
    // index 1, compress 1 and piece 2, so one swap takes it to index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces is compressed.
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // best_length starts at 1, so a single zero is not compressed, and the strict comparison keeps
    // the first of equal runs.
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // The piece before already wrote its ":", so one more makes "::"; at index 0 both are
      // needed. The pieces 1:0:0:2:0:0:0:3 come out as "1:0:0:2::3".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (v >> shift) & 15;
      if (d != 0 || started || shift == 0) {
        out += kHex[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out;
}

bool ends_in_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

UrlHost parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') throw UrlError(UrlErrorKind::InvalidIpv6Address);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) throw UrlError(UrlErrorKind::InvalidIpv6Address);
    return {HostKind::Ipv6, "[" + serialize_ipv6(*address) + "]"};
  }
  if (opaque) return parse_opaque_host(input);
  // A special scheme's host: decoded, then lossy UTF-8 (U+FFFD is refused by UTS 46 later).
  const std::string domain = utf8_lossy(percent_decode(input));
  std::string ascii = domain_to_ascii(domain);
  // domain_to_ascii() does not check plain ASCII labels, so "a%2Fb", decoded to "a/b", is caught
  // here.
  for (char c : ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c)))
      throw UrlError(UrlErrorKind::InvalidDomainCharacter);
  }
  if (ends_in_number(ascii)) return parse_ipv4(ascii);
  return {HostKind::Domain, std::move(ascii)};
}

}  // namespace qx::net
