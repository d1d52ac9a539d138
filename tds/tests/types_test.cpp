/*
 * Feeds hand-written wire bytes to the decoders and compares the results with known cells, UTF-8
 * text or error kinds. The tests first settle which code page a collation gives, then use such
 * collations to decode text, and last check the limits and byte order of time and money values.
 * They share just the bytes() helper and need no connection.
 */
#include "tds/types.h"

#include <gtest/gtest.h>

#include <functional>

#include "tds/error.h"

namespace qx::tds {
namespace {

// The span borrows the view's memory, so a temporary string passed here must last until the
// decoder returns; within one full expression it does.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The first row has a nonzero sort id, which decides before the locale does; the last has the
// UTF-8 flag 0x04000000, which decides before both.
TEST(Collation, CodePagesFromSortIdLocaleOrUtf8Flag) {
  struct Case {
    std::uint32_t info;
    std::uint8_t sort_id;
    unsigned page;
  } cases[] = {
      {0x00D00409, 52, 1252},  // SQL_Latin1_General_CP1_CI_AS
      {0x00D00409, 0, 1252},   // Latin1_General_CI_AS
      {0x00D00419, 0, 1251},   // Cyrillic_General
      {0x00D00411, 0, 932},    // Japanese
      {0x00D00804, 0, 936},    // Chinese (PRC)
      {0x00D00404, 0, 950},    // Chinese (Taiwan)
      {0x00D00415, 0, 1250},   // Polish
      {0x00D0041F, 0, 1254},   // Turkish
      {0x04D00409, 0, 65001},  // Latin1_General_100_CI_AS_SC_UTF8
  };
  for (const auto& c : cases)
    EXPECT_EQ((Collation{c.info, c.sort_id}.code_page()), c.page) << std::hex << c.info;
}

TEST(Text, CodePageAndUtf16DecodingWithTheirErrors) {
  EXPECT_EQ(decode_text({0x00D00409, 0}, bytes("caf\xe9 \x80")), "caf\xc3\xa9 \xe2\x82\xac");
  EXPECT_EQ(decode_text({0x00D00419, 0}, bytes("\xcf\xf0\xe8")), "\xd0\x9f\xd1\x80\xd0\xb8");
  EXPECT_EQ(decode_text({0x04D00409, 0}, bytes("\xc3\xa9")), "\xc3\xa9");
  // The explicit length 4 keeps the zero byte that would otherwise end the literal. Units D83D and
  // DE00 join to U+1F600.
  EXPECT_EQ(decode_utf16(bytes(std::string("\x3d\xd8\x00\xde", 4))), "\xf0\x9f\x98\x80");
  struct Bad {
    std::string name;
    std::function<void()> run;
    TdsErrorKind kind;
  } bad[] = {
      {"odd length", [] { decode_utf16(bytes("abc")); }, TdsErrorKind::Utf16},
      {"lone high surrogate", [] { decode_utf16(bytes(std::string("\x3d\xd8\x41\x00", 4))); },
       TdsErrorKind::Utf16},
      {"lone low surrogate", [] { decode_utf16(bytes(std::string("\x00\xde", 2))); }, TdsErrorKind::Utf16},
      {"utf8 collation, bad bytes",
       [] {
         decode_text({0x04D00409, 0}, bytes("\xff"));
       },
       TdsErrorKind::Utf8},
      {"undefined in 1252",
       [] {
         decode_text({0x00D00409, 0}, bytes("\x81"));
       },
       TdsErrorKind::Encoding},
  };
  for (const auto& b : bad) {
    try {
      b.run();
      // Reached when nothing was thrown, which would otherwise pass unnoticed.
      ADD_FAILURE() << b.name;
    } catch (const TdsError& e) {
      EXPECT_EQ(e.kind(), b.kind) << b.name << ": " << e.what();
    }
  }
}

TEST(Values, DatetimeTicksAndRangesOfTheTimeTypes) {
  TypeInfo datetime{0x3D, 8};
  // 37 ticks of 1/300 s are .123333333 s, rounded down.
  auto v =
      std::get<DateTime>(decode_value(datetime, bytes(std::string("\x00\x00\x00\x00\x25\x00\x00\x00", 8))));
  EXPECT_EQ(v, (DateTime{kDays1900, 123333333}));
  // Before 1900 the day count is negative.
  v = std::get<DateTime>(decode_value(datetime, bytes(std::string("\xff\xff\xff\xff\x00\x00\x00\x00", 8))));
  EXPECT_EQ(v.days, kDays1900 - 1);
  TypeInfo time{0x29};
  time.scale = 7;
  EXPECT_THROW(decode_value(time, bytes(std::string("\xff\xff\xff\xff\xff", 5))), TdsError);  // past midnight
  // At scale 0 the time takes 3 bytes and the date 3, so the last two are the offset: 0x1000 is
  // 4096 minutes, beyond the limit of 840.
  TypeInfo offset{0x2B};
  offset.scale = 0;
  EXPECT_THROW(decode_value(offset, bytes(std::string("\x00\x00\x00\x00\x00\x00\x00\x10", 8))), TdsError);
  TypeInfo money{0x3C, 8};
  EXPECT_EQ(
      std::get<Money>(decode_value(money, bytes(std::string("\x01\x00\x00\x00\x02\x00\x00\x00", 8)))).units,
      (std::int64_t{1} << 32) + 2);
}

}  // namespace
}  // namespace qx::tds
