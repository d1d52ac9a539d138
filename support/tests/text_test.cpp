/*
 * Checks the text helpers: Base64, hex, UUIDs, UTF-8 and the millisecond clock. The codecs are
 * held to fixed vectors and, for Base64, to round trips, with tables of malformed input that must
 * be refused. The tests share no state; each table row is checked with EXPECT, so one bad row does
 * not hide the others.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "support/base64.h"
#include "support/crypto.h"
#include "support/hex.h"
#include "support/time.h"
#include "support/utf8.h"
#include "support/uuid.h"

namespace qx {
namespace {

Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

TEST(Base64, EncodesKnownVectorsAndDecodesThemBack) {
  // The last row reaches both symbols of the alphabet: fb ff splits into the six-bit values 62, 63
  // and, after two zero bits are added, 60, which are +, / and 8.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
    EXPECT_EQ(base64_decode(encoded), bytes_of(plain)) << encoded;
  }
}

TEST(Base64, RoundTripsEveryLengthAndByteValue) {
  // Consecutive lengths cover each remainder modulo three, so no, one and two padding characters
  // all occur.
  for (std::size_t n = 0; n < 70; ++n) {
    auto data = random_bytes(n);
    EXPECT_EQ(base64_decode(base64_encode(data)), data) << n;
  }
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(Base64, RefusesBadPaddingAndCharacters) {
  // For the left-over bits: h is 33, binary 100001, and one byte uses only its top two bits, so
  // the low four must be zero, as in g, which is 32.
  const std::string_view refused[] = {
      "Zg",              // padding missing
      "Zg=",             // padding short
      "Zm9",             // not a multiple of four
      "Zg===",           // too much padding
      "Z===",            // three pad characters
      "====",            // padding only
      "Zm=v",            // padding inside a group
      "Zg==Zm9v",        // padding before the end
      "=Zm9",            // padding first
      "Zh==",            // left-over bits not zero
      "Zm9=",            // left-over bits not zero
      "Zm9v YmFy",       // whitespace
      "Zm9vYmFy\n",      // trailing newline
      "Zm9vYmF-",        // URL-safe alphabet
      "Zm9vYmF_",        // URL-safe alphabet
      "Zm9v\xc3\xa9mF",  // non-ASCII
  };
  for (auto text : refused) EXPECT_EQ(base64_decode(text), std::nullopt) << text;
  // The explicit length keeps the NUL in the view; without it the text would end at Zm9v, which is
  // valid.
  EXPECT_EQ(base64_decode(std::string_view("Zm9v\0mFy", 8)), std::nullopt);
}

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  const Bytes data{0x00, 0x7f, 0xab, 0xff};
  EXPECT_EQ(hex_encode(data), "007fabff");
  EXPECT_EQ(hex_decode("007fabff"), data);
  EXPECT_EQ(hex_decode("007FABFF"), data);
  EXPECT_EQ(hex_decode(""), Bytes{});
  // 0, abc and the one with a space have an odd length; the others are even but hold a character
  // that is no hex digit.
  for (auto bad : {"0", "abc", "0g", "zz", " 0a", "0x0a"}) EXPECT_EQ(hex_decode(bad), std::nullopt) << bad;
}

TEST(Uuid, IsVersion4InLowerCaseTextAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const auto id = uuid_v4();
    // ASSERT rather than EXPECT: the indexing below needs a text of full length.
    ASSERT_TRUE(is_uuid_text(id)) << id;
    EXPECT_EQ(id[14], '4') << id;
    // Index 19 opens the fourth group, whose top two bits are the variant 10, leaving 8, 9, a or
    // b.
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so a repeated id would make it smaller.
  EXPECT_EQ(seen.size(), 1000u);
  // In order: empty, 36 characters without dashes, upper case, one character short, and dashes in
  // the wrong places.
  for (auto bad : {"", "0123456789abcdef0123456789abcdef0123", "01234567-89AB-4def-8123-456789abcdef",
                   "01234567-89ab-4def-8123-456789abcde", "0123456789ab-4def-8123-456789abcdef-"}) {
    EXPECT_FALSE(is_uuid_text(bad)) << bad;
  }
}

struct Utf8Case {
  std::string_view text;
  bool valid;
  // Names the case in a failure message, since the text itself may not be printable.
  const char* what;
};

TEST(Utf8, AcceptsWellFormedAndRefusesIllFormed) {
  const Utf8Case cases[] = {
      {"", true, "empty"},
      {"plain ascii", true, "ascii"},
      {"\xc3\xa9", true, "U+00E9"},
      {"\xe2\x82\xac", true, "U+20AC"},
      {"\xed\x9f\xbf", true, "U+D7FF, last before the surrogates"},
      {"\xee\x80\x80", true, "U+E000, first after the surrogates"},
      {"\xef\xbf\xbf", true, "U+FFFF"},
      {"\xf0\x9d\x84\x9e", true, "U+1D11E"},
      {"\xf4\x8f\xbf\xbf", true, "U+10FFFF"},
      {"\xc0\x80", false, "overlong NUL"},
      {"\xc1\xbf", false, "overlong two-byte"},
      {"\xe0\x80\x80", false, "overlong three-byte"},
      {"\xe0\x9f\xbf", false, "overlong three-byte, high"},
      {"\xf0\x8f\xbf\xbf", false, "overlong four-byte"},
      {"\xed\xa0\x80", false, "high surrogate"},
      {"\xed\xbf\xbf", false, "low surrogate"},
      {"\xf4\x90\x80\x80", false, "past U+10FFFF"},
      {"\xf5\x80\x80\x80", false, "lead byte F5"},
      {"\xff", false, "byte FF"},
      {"\x80", false, "stray continuation"},
      {"a\xc3", false, "truncated at the end"},
      {"\xe2\x82", false, "truncated three-byte"},
      {"\xe2\x28\xa1", false, "bad continuation"},
      {"\xf0\x9d\x84", false, "truncated four-byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.what;
  // The length is given because a plain literal would end at the NUL.
  EXPECT_TRUE(is_valid_utf8(std::string_view("a\0b", 3))) << "NUL is a character";
  // Long ASCII runs are read a word at a time: a fault or a character may sit at any offset, across words.
  for (std::size_t at = 0; at < 20; ++at) {
    const std::string run(at, 'a');
    // The error offset is that of the first bad byte, right after the run.
    EXPECT_EQ(utf8_error_at(run + "\xff" + std::string(9, 'b')), std::optional<std::size_t>(at)) << at;
    // Three bytes of the character and nine of c follow the run, so the stray byte sits at the
    // run's length plus 12.
    EXPECT_EQ(utf8_error_at(run + "\xe2\x82\xac" + std::string(9, 'c') + "\x80"),
              std::optional<std::size_t>(at + 12))
        << at;
    EXPECT_TRUE(is_valid_utf8(run + "\xf0\x9d\x84\x9e" + run)) << at;
  }
}

TEST(Utf8, LossyReplacesEachIllFormedPartOnce) {
  // A truncated but so far correct sequence, such as e2 82, becomes one U+FFFD. After ed only 80
  // to 9f may follow, so ed a0 80 breaks at once and each of its three bytes is replaced. The
  // literal with ff is split because the b would otherwise join the hex escape.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xe2\x82", "\xef\xbf\xbd"},
      {"\xf0\x9f\x98x", "\xef\xbf\xbdx"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"ok \xc3\xa9", "ok \xc3\xa9"},
  };
  // The input is shown in hex, as it is often not valid text.
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out) << hex_encode(bytes_of(in));
}

TEST(UnixMillis, CountsMillisecondsSinceTheEpoch) {
  using namespace std::chrono;
  // All three readings round down alike, so the order holds even within one millisecond, as long
  // as the system clock is not set back meanwhile.
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const auto now = unix_millis();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace qx
