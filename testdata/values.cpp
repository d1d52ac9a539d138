/*
 * Turns one value description into an SQL literal and appends it to the caller's string.
 * append_value picks the render overload for the kind held, which draws from the random source and
 * calls an append helper for the format. The helpers rely on split_insert_columns having refused
 * bad ranges, since they subtract bounds without checking. Quote style matters only for Custom
 * text, because the other quoted kinds use characters that need no escaping.
 */
#include "testdata/values.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "testdata/random.h"

namespace qx::testdata {

// append_email draws an index over the whole table, so the count must match the entries: a larger
// one would leave null pointers at the end. "io" stands twice and is drawn twice as often as any
// other name.
const char* const kTopLevelNames[kTopLevelNameCount] = {
    "com",     "org",  "net",    "edu",  "app",   "art",    "blog", "box",   "city", "cloud", "club",
    "company", "dev",  "global", "host", "info",  "io",     "link", "live",  "news", "one",   "online",
    "page",    "plus", "shop",   "site", "store", "studio", "tech", "today", "top",  "video", "work",
    "xyz",     "ac",   "ad",     "ae",   "af",    "ag",     "ai",   "al",    "am",   "ao",    "aq",
    "ar",      "as",   "at",     "au",   "aw",    "ax",     "az",   "ba",    "bb",   "bd",    "be",
    "bf",      "bg",   "bh",     "bi",   "bj",    "bm",     "bn",   "bo",    "br",   "bs",    "bt",
    "bw",      "by",   "bz",     "ca",   "cc",    "cd",     "cf",   "cg",    "ch",   "ci",    "ck",
    "cl",      "cm",   "cn",     "co",   "cr",    "cu",     "cv",   "cw",    "cx",   "cy",    "cz",
    "de",      "dj",   "dk",     "dm",   "do",    "dz",     "ec",   "ee",    "eg",   "er",    "es",
    "et",      "eu",   "fi",     "fj",   "fk",    "fm",     "fo",   "fr",    "ga",   "gd",    "ge",
    "gf",      "gg",   "gh",     "gi",   "gl",    "gm",     "gn",   "gp",    "gq",   "gr",    "gs",
    "gt",      "gu",   "gw",     "gy",   "hk",    "hm",     "hn",   "hr",    "ht",   "hu",    "id",
    "ie",      "il",   "im",     "in",   "io",    "iq",     "ir",   "is",    "it",   "je",    "jm",
    "jo",      "jp",   "ke",     "kg",   "kh",    "ki",     "km",   "kn",    "kp",   "kr",    "kw",
    "ky",      "kz",   "la",     "lb",   "lc",    "li",     "lk",   "lr",    "ls",   "lt",    "lu",
    "lv",      "ly",   "ma",     "mc",   "md",    "me",     "mg",   "mh",    "mk",   "ml",    "mm",
    "mn",      "mo",   "mp",     "mq",   "mr",    "ms",     "mt",   "mu",    "mv",   "mw",    "mx",
    "my",      "mz",   "na",     "nc",   "ne",    "nf",     "ng",   "ni",    "nl",   "no",    "np",
    "nr",      "nu",   "nz",     "om",   "pa",    "pe",     "pf",   "pg",    "ph",   "pk",    "pl",
    "pm",      "pn",   "pr",     "ps",   "pt",    "pw",     "py",   "qa",    "re",   "ro",    "rs",
    "ru",      "rw",   "sa",     "sb",   "sc",    "sd",     "se",   "sg",    "sh",   "si",    "sk",
    "sl",      "sm",   "sn",     "so",   "sr",    "ss",     "st",   "su",    "sv",   "sx",    "sy",
    "sz",      "tc",   "td",     "tf",   "tg",    "th",     "tj",   "tk",    "tl",   "tm",    "tn",
    "to",      "tr",   "tt",     "tv",   "tw",    "tz",     "ua",   "ug",    "uk",   "us",    "uy",
    "uz",      "va",   "vc",     "ve",   "vg",    "vi",     "vn",   "vu",    "wf",   "ws",    "ye",
    "yt",      "za",   "zm",     "zw",
};

namespace {

// Must stay at 62 characters, because append_alphanumeric accepts six-bit values up to 61 as
// indexes.
constexpr std::string_view kTextAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Every letter twice, every digit once: a drawn local part holds a digit at most once, a letter at most
// twice.
constexpr std::string_view kLocalAlphabet = "0123456789abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz";
// Its length of 26 is repeated as the template argument in append_email; change both together.
constexpr std::string_view kDomainAlphabet = "abcdefghijklmnopqrstuvwxyz";

// 2100-01-01 00:00:00 UTC in seconds.
constexpr std::uint64_t kTimestampEnd = 4102444800;

template <class T>
void append_number(std::string& out, T v) {
  // The longest 64-bit integer takes 20 characters with its sign, so to_chars cannot run out of
  // room here and `ec` is not tested.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// Expects 0 to 99; 7 becomes "07".
void append_two_digits(std::string& out, unsigned v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// Works in unsigned arithmetic, where wrapping is defined, so even the whole int64 range has a
// valid span. For -2 to 2 the span is 4; a draw of 3 gives 2^64 - 2 + 3, which wraps to 1. Needs
// min <= max.
std::int64_t draw_between(std::int64_t min, std::int64_t max) {
  const auto span = static_cast<std::uint64_t>(max) - static_cast<std::uint64_t>(min);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(min) + random_up_to(span));
}

void append_float(std::string& out, const RandomFloat& f) {
  const float scale = f.max - f.min;
  // A float holds 23 bits exactly, so the conversion does not round and u lies in [0, 1), at most
  // 1 - 2^-23.
  const auto k = static_cast<float>(random_u64() >> 41);  // 23 bits
  const float u = k * 0x1p-23f;
  const float product = u * scale;
  float v = product + f.min;
  // Negative zero compares equal to 0, so the assignment replaces it with positive zero.
  if (v == 0) v = 0;  // no "-0"
  char buf[64];
  // A fixed number of decimals goes through double, which holds each float exactly. Without
  // decimals the float itself is printed, since as a double 0.1f would show digits such as
  // 0.10000000149.
  auto [end, ec] = f.decimals ? std::to_chars(buf, buf + sizeof buf, static_cast<double>(v),
                                              std::chars_format::fixed, static_cast<int>(*f.decimals))
                              : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) end = buf;
  // A value rounded to zero is written without a sign ("-0.00" would read as zero, but looks wrong).
  const char* start = buf;
  if (*start == '-' && std::all_of(buf + 1, end, [](char c) { return c == '0' || c == '.'; })) ++start;
  out.append(start, static_cast<std::size_t>(end - start));
}

// Characters drawn uniformly from an alphabet of 62: six random bits at a time, refusing 62 and 63.
void append_alphanumeric(std::string& out, std::uint64_t length) {
  // A 64-bit draw holds ten groups of six bits, and the last four bits are dropped. The index
  // moves on only when a group is accepted, so refused groups do not shorten the text.
  std::uint64_t bits = 0;
  int left = 0;
  for (std::uint64_t i = 0; i < length;) {
    if (left == 0) {
      bits = random_u64();
      left = 10;
    }
    const auto six = static_cast<unsigned>(bits & 63);
    bits >>= 6;
    --left;
    if (six < 62) {
      out.push_back(kTextAlphabet[six]);
      ++i;
    }
  }
}

// n distinct positions of the alphabet in random order (a partial Fisher-Yates shuffle).
template <std::size_t N>
void append_without_replacement(std::string& out, std::string_view alphabet, std::size_t n) {
  // N must not exceed the alphabet's length, as the copy reads N characters. n must not exceed N,
  // or the bound N - 1 - i below would wrap.
  std::array<char, N> pool;
  std::memcpy(pool.data(), alphabet.data(), N);
  for (std::size_t i = 0; i < n; ++i) {
    // Picks from the positions not used yet, i itself included. The swap then moves the pick to
    // the front, where later rounds cannot reach it.
    const std::size_t j = i + random_up_to(N - 1 - i);
    std::swap(pool[i], pool[j]);
    out.push_back(pool[i]);
  }
}

// Local parts of 8 to 16 characters: with shorter ones, a few hundred thousand rows already drew the same
// address twice, which a UNIQUE column refuses. From 8 on, ten million rows rarely meet one.
constexpr std::size_t kShortestLocalPart = 8;

void append_email(std::string& out) {
  out.push_back('\'');
  // The extra length is 0 to 8, both included, which gives 8 to 16 characters out of a pool of 62.
  append_without_replacement<62>(out, kLocalAlphabet,
                                 kShortestLocalPart + random_up_to(16 - kShortestLocalPart));
  out.push_back('@');
  append_without_replacement<26>(out, kDomainAlphabet, 1 + random_up_to(7));
  out.push_back('.');
  out.append(kTopLevelNames[random_up_to(kTopLevelNameCount - 1)]);
  out.push_back('\'');
}

void append_ip(std::string& out, IpAddressKind kind) {
  // Only Either spends a draw on the family, and its low bit makes the two equally likely.
  bool v6 = kind == IpAddressKind::V6 || (kind == IpAddressKind::Either && (random_u64() & 1));
  char text[INET6_ADDRSTRLEN];
  if (v6) {
    // All bits are random, so byte order makes no difference and no conversion is needed, here or
    // for IPv4.
    std::array<std::uint64_t, 2> bytes{random_u64(), random_u64()};
    inet_ntop(AF_INET6, bytes.data(), text, sizeof text);  // RFC 5952 form
  } else {
    auto address = static_cast<std::uint32_t>(random_u64());
    inet_ntop(AF_INET, &address, text, sizeof text);
  }
  out.push_back('\'');
  out.append(text);
  out.push_back('\'');
}

void append_uuid(std::string& out) {
  std::array<std::uint8_t, 16> b;
  system_random(b);
  // Keeps the low four bits and sets the high ones: 0xAB becomes 0x4B. The next line fixes two
  // bits in the same way, 0xFF becoming 0xBF, so 122 random bits remain.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  constexpr char kHex[] = "0123456789abcdef";
  out.push_back('\'');
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 15]);
  }
  out.push_back('\'');
}

// Century years count only when divisible by 400: 2000 is a leap year, 1900 and 2100 are not.
bool leap(unsigned year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` counts from 1 to 12; 0 would index before the table.
unsigned days_in(unsigned year, unsigned month) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

void append_date(std::string& out) {
  // Year and month are drawn first because they set the limit for the day. Years run from 1900 to
  // 2100, always four digits, so they need no padding. Each month is equally likely, which makes a
  // single day in February slightly more likely than one in March.
  const auto year = static_cast<unsigned>(1900 + random_up_to(200));
  const auto month = static_cast<unsigned>(1 + random_up_to(11));
  const auto day = static_cast<unsigned>(1 + random_up_to(days_in(year, month) - 1));
  append_number(out, year);
  out.push_back('-');
  append_two_digits(out, month);
  out.push_back('-');
  append_two_digits(out, day);
}

void append_time(std::string& out) {
  append_two_digits(out, static_cast<unsigned>(random_up_to(23)));
  out.push_back(':');
  append_two_digits(out, static_cast<unsigned>(random_up_to(59)));
  out.push_back(':');
  append_two_digits(out, static_cast<unsigned>(random_up_to(59)));
}

// Doubles a character by pushing it twice. With EscapeString, a\b becomes E'a\\b', while O'B has
// no backslash and becomes 'O''B' without the prefix.
void append_quoted(std::string& out, std::string_view text, QuoteStyle quotes) {
  const bool escape_string = quotes == QuoteStyle::EscapeString && text.find('\\') != std::string_view::npos;
  if (escape_string) out.push_back('E');
  out.push_back('\'');
  for (char c : text) {
    if (c == '\'' || (c == '\\' && (quotes == QuoteStyle::BackslashEscapes || escape_string)))
      out.push_back(c);
    out.push_back(c);
  }
  out.push_back('\'');
}

// The render overloads share one parameter list, so append_value can call them alike, even those
// that ignore the quote style.
void render(std::string& out, const Default&, QuoteStyle) {
  out.append("DEFAULT");
}
void render(std::string& out, const Null&, QuoteStyle) {
  out.append("NULL");
}
// A raw value is copied as SQL text, which lets an expression such as now() through; anything else
// becomes a quoted literal.
void render(std::string& out, const Custom& c, QuoteStyle quotes) {
  if (c.raw) {
    out.append(c.value);
  } else {
    append_quoted(out, c.value, quotes);
  }
}
void render(std::string& out, const RandomInteger& r, QuoteStyle) {
  append_number(out, draw_between(r.min, r.max));
}
void render(std::string& out, const RandomFloat& r, QuoteStyle) {
  append_float(out, r);
}
// The subtraction is unsigned, so min must not exceed max. The text is letters and digits only, so
// plain quotes are enough.
void render(std::string& out, const RandomText& r, QuoteStyle) {
  out.push_back('\'');
  append_alphanumeric(out, r.min + random_up_to(r.max - r.min));
  out.push_back('\'');
}
void render(std::string& out, const RandomBoolean&, QuoteStyle) {
  out.append(random_u64() & 1 ? "TRUE" : "FALSE");
}
void render(std::string& out, const RandomUuid&, QuoteStyle) {
  append_uuid(out);
}
void render(std::string& out, const RandomEmail&, QuoteStyle) {
  append_email(out);
}
void render(std::string& out, const RandomIpAddress& r, QuoteStyle) {
  append_ip(out, r.contain);
}
void render(std::string& out, const RandomDate&, QuoteStyle) {
  out.push_back('\'');
  append_date(out);
  out.push_back('\'');
}
void render(std::string& out, const RandomTime&, QuoteStyle) {
  out.push_back('\'');
  append_time(out);
  out.push_back('\'');
}
// append_date and append_time add no quotes of their own, so both fit into one literal such as
// '2024-02-29 07:05:00'.
void render(std::string& out, const RandomDatetime&, QuoteStyle) {
  out.push_back('\'');
  append_date(out);
  out.push_back(' ');
  append_time(out);
  out.push_back('\'');
}
// Written as a bare number. Milliseconds scale the upper bound instead of the drawn value, so the
// last three digits vary too.
void render(std::string& out, const RandomUnixTimestamp& r, QuoteStyle) {
  append_number(out, random_up_to(r.ms ? kTimestampEnd * 1000 : kTimestampEnd));
}

}  // namespace

// Appends without clearing `out`, which lets a whole statement grow in one string. A kind without
// a matching render overload fails to compile.
void append_value(std::string& out, const InsertValue& value, QuoteStyle quotes) {
  std::visit([&](const auto& v) { render(out, v, quotes); }, value);
}

}  // namespace qx::testdata
