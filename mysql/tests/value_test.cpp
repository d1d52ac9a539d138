// Cell conversion by column type, with fixtures of the bytes the text protocol delivers.

#include "mysql/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mysql/client.h"

namespace qx::mysql {
namespace {

// Checks how a cell's raw bytes become a typed value or an error text, chosen by column type code
// and flags. Most cases go through decode, which builds the column description and calls
// decode_value, or through failure, which turns a ValueError into its message so that it can be
// compared as a string. Type names, JSON layout, geometry text and semicolon trimming are also
// checked by calling their functions directly. The cases share no state, so they can run in any
// order.
constexpr unsigned U = kUnsignedFlag, B = kBinaryFlag;

// Passes the pointer and size separately, so bytes may hold zeros. The length is the column's
// declared one, not the size of the value; it is given here only for type 16, whose text depends
// on it.
result::SqlValue decode(unsigned type, unsigned flags, std::string_view bytes, std::uint64_t length = 0) {
  return decode_value({type, flags, length}, bytes.data(), bytes.size());
}

// Only ValueError is caught, so another exception escapes and fails the calling test. A decode
// that succeeds gives "no error", which then shows up as a mismatch against the expected message.
std::string failure(unsigned type, unsigned flags, std::string_view bytes) {
  try {
    decode(type, flags, bytes);
  } catch (const ValueError& e) {
    return e.what();
  }
  return "no error";
}

TEST(MySqlValue, TypeNamesFollowTheTypeCodeAndUnsignedFlag) {
  struct Case {
    unsigned type, flags;
    std::string_view name;
  } cases[] = {{0, 0, "decimal"},
               {1, 0, "tinyint"},
               {1, U, "tinyint unsigned"},
               {9, U, "mediumint unsigned"},
               {8, U, "bigint unsigned"},
               {4, U, "float"},
               {14, 0, "date"},
               {17, 0, "timestamp"},
               {253, B, "varchar"},
               {245, 0, "json"},
               {242, 0, "vector"},
               {255, 0, "geometry"},
               {254, 0, "string"},
               {243, 0, "unknown"},
               {20, 0, "typed_array"}};
  // The unsigned flag changes the integer names but not float: type 4 with U is still "float". The
  // type code is printed on failure to tell which row broke.
  for (const auto& c : cases) EXPECT_EQ(type_name({c.type, c.flags, 0}), c.name) << c.type;
}

TEST(MySqlValue, IntegersDecodeAtTheirLimitsAndFailPastThem) {
  EXPECT_EQ(decode(1, U, "255"), result::SqlValue(std::uint8_t{255}));
  EXPECT_EQ(decode(1, 0, "-128"), result::SqlValue(std::int8_t{-128}));
  EXPECT_EQ(decode(2, U, "65535"), result::SqlValue(std::uint16_t{65535}));
  EXPECT_EQ(decode(3, 0, "-2147483648"), result::SqlValue(std::int32_t{INT32_MIN}));
  // Type 9 has a 24-bit range, here -2^23 and, unsigned, 2^24 - 1, yet both are expected as 64-bit
  // values, unlike type 3, which gives 32 bits.
  EXPECT_EQ(decode(9, 0, "-8388608"), result::SqlValue(std::int64_t{-8388608}));
  EXPECT_EQ(decode(9, U, "16777215"), result::SqlValue(std::uint64_t{16777215}));
  EXPECT_EQ(decode(8, U, "18446744073709551615"), result::SqlValue(std::uint64_t{UINT64_MAX}));
  EXPECT_EQ(decode(8, 0, "-9223372036854775808"), result::SqlValue(std::int64_t{INT64_MIN}));
  EXPECT_EQ(decode(3, 0, "+7"), result::SqlValue(std::int32_t{7}));

  // A minus sign on an unsigned column counts as a bad digit, not as a number too small. The last
  // row shows that UTF-8 is checked before the digits are parsed: the byte 0xff gives the encoding
  // error, not the integer one.
  struct Case {
    unsigned type, flags;
    std::string_view text, error;
  } cases[] = {
      {1, 0, "255", "parse int: number too large to fit in target type"},
      {1, 0, "-129", "parse int: number too small to fit in target type"},
      {8, U, "18446744073709551616", "parse int: number too large to fit in target type"},
      {1, U, "-1", "parse int: invalid digit found in string"},
      {3, 0, "", "parse int: cannot parse integer from empty string"},
      {3, 0, "-", "parse int: invalid digit found in string"},
      {3, 0, " 1", "parse int: invalid digit found in string"},
      {3, 0, "1.5", "parse int: invalid digit found in string"},
      {3, 0, "\xff", "invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.type, c.flags, c.text), c.error) << c.text;
}

TEST(MySqlValue, FloatsUseTheStandardSyntaxWhateverTheLocale) {
  EXPECT_EQ(decode(4, 0, "1.5"), result::SqlValue(1.5f));
  EXPECT_EQ(decode(5, 0, "-2.5e-3"), result::SqlValue(-2.5e-3));
  // A magnitude too large for a double becomes infinity instead of an error, whereas an integer
  // past its range fails.
  EXPECT_EQ(decode(5, 0, "1e400"), result::SqlValue(HUGE_VAL));
  EXPECT_EQ(decode(5, 0, "-inf"), result::SqlValue(-HUGE_VAL));
  EXPECT_EQ(decode(5, 0, "1.7976931348623157e308"), result::SqlValue(1.7976931348623157e308));
  // NaN compares unequal to itself, so the double is taken out and tested with isnan instead of
  // EXPECT_EQ.
  EXPECT_TRUE(std::isnan(std::get<double>(decode(5, 0, "NaN").v)));
  EXPECT_EQ(failure(5, 0, "1,5"), "parse float: invalid float literal");
  EXPECT_EQ(failure(5, 0, "nan(1)"), "parse float: invalid float literal");
  EXPECT_EQ(failure(4, 0, ""), "parse float: cannot parse float from empty string");
}

TEST(MySqlValue, TextStaysTextAndOnlyBinaryColumnsMayCarryBytes) {
  EXPECT_EQ(decode(253, 0, "zürich ✓ 😀"), result::SqlValue(std::string("zürich ✓ 😀")));
  EXPECT_EQ(decode(252, B, "plain"), result::SqlValue(std::string("plain")));
  // The explicit size 2 is needed because a view built from the literal alone would stop at the
  // leading zero byte. These bytes are not valid UTF-8, so the binary column yields SqlBytes,
  // while "plain" above stays a string.
  EXPECT_EQ(decode(253, B, std::string_view("\x00\xff", 2)), result::SqlValue(result::SqlBytes{0x00, 0xff}));
  // The index counts the valid bytes before the fault: "ok" takes 0 and 1, and the cut-off
  // sequence starts at 2. A sequence cut by the end of the value is reported as incomplete, one
  // broken by a wrong byte as invalid with its length.
  EXPECT_EQ(failure(253, 0, "ok\xe2\x82"), "invalid UTF-8: incomplete utf-8 byte sequence from index 2");
  EXPECT_EQ(failure(246, 0, "a\xed\xa0\x80"),
            "invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 1");
  EXPECT_EQ(failure(12, 0, "\xf0\x9f\x98x"), "invalid UTF-8: invalid utf-8 sequence of 3 bytes from index 0");
  EXPECT_EQ(decode(246, B, "-12.50"), result::SqlValue(std::string("-12.50")));
  EXPECT_EQ(decode(6, 0, "x"), result::SqlValue());
  // A null pointer gives the empty SqlValue even for an integer column. An empty text with a
  // non-null pointer is a different case and fails to parse as an integer.
  EXPECT_EQ(decode_value({3, 0, 0}, nullptr, 0), result::SqlValue());
}

TEST(MySqlValue, BitsVectorsAndJsonHaveTheirOwnTextForms) {
  EXPECT_EQ(decode(16, U, "\x05", 3), result::SqlValue(std::string("101")));
  // The bytes are read high byte first: 01 00 is 256, which written in 9 bits is a one followed by
  // eight zeros.
  EXPECT_EQ(decode(16, U, std::string_view("\x01\x00", 2), 9), result::SqlValue(std::string("100000000")));
  EXPECT_EQ(decode(16, U, "\x05", 0), result::SqlValue(std::string()));
  EXPECT_EQ(decode(16, U, "\x05", 10),
            result::SqlValue(std::string("0000000101")));  // short values: zero high bits
  EXPECT_EQ(decode(242, B, "\x0a\xff"), result::SqlValue(std::string("0x0AFF")));

  EXPECT_EQ(json_pretty(R"({"b":[1,2.5,{}],"a":{"x":null,"x":"l\u00e9\n"},"c":[]} )"),
            "{\n  \"a\": {\n    \"x\": \"lé\\n\"\n  },\n  \"b\": [\n    1,\n    2.5,\n    {}\n  ],\n  \"c\": "
            "[]\n}");
  EXPECT_EQ(json_pretty("-3"), "-3");
  // Columns count from 1, so the x after "[1] " is at column 5.
  EXPECT_EQ(failure(245, 0, "[1] x"), "parse JSON: trailing characters at line 1 column 5");
  EXPECT_EQ(failure(245, 0, "{"), "parse JSON: EOF while parsing an object at line 1 column 1");
}

// Turns pairs of hex digits into bytes, so the fixtures can be laid out field by field: SRID, byte
// order with type, counts, coordinates. A last unpaired digit is dropped.
std::string wkb(std::string_view body_hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < body_hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(body_hex.substr(i, 2)), nullptr, 16)));
  return out;
}

TEST(MySqlValue, GeometriesBecomeWellKnownTextWithoutTheirSrid) {
  // SRID 4326, POINT(1 2)
  std::string point =
      wkb("E6100000"
          "0101000000"
          "000000000000F03F"
          "0000000000000040");
  EXPECT_EQ(decode(255, B, point), result::SqlValue(std::string("POINT(1 2)")));
  // SRID 0, LINESTRING(0 0,1.5 -2)
  EXPECT_EQ(geometry_wkt(wkb("00000000"
                             "0102000000"
                             "02000000"
                             "00000000000000000000000000000000"
                             "000000000000F83F"
                             "00000000000000C0")),
            "LINESTRING(0 0,1.5 -2)");
  // POLYGON((0 0,1 0,0 0))
  EXPECT_EQ(geometry_wkt(wkb("00000000"
                             "0103000000"
                             "01000000"
                             "03000000"
                             "00000000000000000000000000000000"
                             "000000000000F03F0000000000000000"
                             "00000000000000000000000000000000")),
            "POLYGON((0 0,1 0,0 0))");
  // MULTIPOINT((1 2)) and GEOMETRYCOLLECTION(POINT(1 2),LINESTRING EMPTY)
  EXPECT_EQ(geometry_wkt(wkb("00000000"
                             "0104000000"
                             "01000000"
                             "0101000000"
                             "000000000000F03F0000000000000040")),
            "MULTIPOINT((1 2))");
  // Each member carries its own byte order and type but no SRID, which stands only once at the
  // front. A member with a count of zero is written as EMPTY.
  EXPECT_EQ(geometry_wkt(wkb("00000000"
                             "0107000000"
                             "02000000"
                             "0101000000"
                             "000000000000F03F0000000000000040"
                             "0102000000"
                             "00000000")),
            "GEOMETRYCOLLECTION(POINT(1 2),LINESTRING EMPTY)");

  // Numbers are little-endian, and the SRID is read as signed, so FFFFFFFF is -1. In the last row
  // the 4 SRID bytes, 5 header bytes and 8 bytes of x end at byte 17, where y should begin.
  struct Case {
    // Owns its bytes, since wkb returns a temporary that a view would outlive.
    std::string bytes;
    std::string_view error;
  } cases[] = {
      {wkb("E6100000"
           "01"),
       "parse geometry: value of 5 bytes is shorter than a geometry header"},
      {wkb("FFFFFFFF"
           "0101000000"
           "000000000000F03F0000000000000040"),
       "parse geometry: negative SRID -1"},
      {wkb("00000000"
           "0001000000"
           "000000000000F03F0000000000000040"),
       "parse geometry: byte order 0 is not little-endian"},
      {wkb("00000000"
           "0109000000"),
       "parse geometry: unknown geometry type 9"},
      {wkb("00000000"
           "0102000000"
           "FFFFFFFF"),
       "parse geometry: count 4294967295 exceeds the value's length"},
      {wkb("00000000"
           "0101000000"
           "000000000000F03F"),
       "parse geometry: unexpected end of value at byte 17"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(255, B, c.bytes), c.error);
}

TEST(MySqlValue, ManticoreTextsLoseTrailingBlanksThenTrailingSemicolons) {
  EXPECT_EQ(trim_semicolons("SELECT 1;;\n"), "SELECT 1");
  // Each kind is stripped once, blanks first: the last semicolon goes, and the blank it uncovers
  // stays, as does the semicolon before that.
  EXPECT_EQ(trim_semicolons("SELECT 1; ;"), "SELECT 1; ");
  // The trailing bytes are a no-break space and an ideographic space, so blanks include non-ASCII
  // ones. The quoted semicolon is kept because the closing quote ends the trimming.
  EXPECT_EQ(trim_semicolons("SELECT ';'\xC2\xA0\xE3\x80\x80"), "SELECT ';'");
  EXPECT_EQ(trim_semicolons("SELECT 'é'"), "SELECT 'é'");
  EXPECT_EQ(trim_semicolons(";; \t"), "");
}

}  // namespace
}  // namespace qx::mysql
