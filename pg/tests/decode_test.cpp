/*
 * Checks how PostgreSQL text values become typed PgValue objects, without a server. Small column
 * descriptions are paired with raw text, and decode_text_value is held to an exact value or an
 * exact error message. Where a type has no native counterpart, such as numeric or arrays, the text
 * itself is the result. The last test holds the separate bytea functions, which write into a
 * caller's buffer, to the same outcomes.
 */
#include "pg/decode.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::pg {
namespace {

// Describes a text-format column of a built-in type; the two flags are text format and built-in.
// Use only OIDs from the table, since builtin_type_name returns nullptr for others.
PgColumn builtin(std::uint32_t oid) {
  return {"c", true, true, oid, builtin_type_name(oid)};
}

TEST(BuiltinTypes, HasTheFullSortedTable) {
  int count = 0;
  // Walks every OID below 7000, so adding or removing a type in that range changes the total and
  // has to be matched here.
  for (std::uint32_t oid = 0; oid < 7000; ++oid) count += builtin_type_name(oid) != nullptr;
  EXPECT_EQ(count, 174);
  EXPECT_STREQ(builtin_type_name(16), "bool");
  EXPECT_STREQ(builtin_type_name(1009), "_text");
  EXPECT_STREQ(builtin_type_name(6157), "_int8multirange");
  EXPECT_EQ(builtin_type_name(3220), nullptr);  // pg_lsn is not in the table
}

TEST(DecodeTextValue, DecodesByType) {
  // Edge cases beside the plain ones: bool looks at the first byte only, hex digits may mix cases,
  // and 1e400 overflows to infinity as a float8 but keeps its spelling inside jsonb. A byte that
  // is not UTF-8 becomes the replacement character, EF BF BD. Its literal is split because "\xffb"
  // would read the b as another hex digit.
  struct Case {
    std::uint32_t oid;
    std::string text;
    PgValue expected;
  } cases[] = {
      {16, "t", true},
      {16, "tx", true},
      {16, "f", false},
      {17, "\\x", PgBytes{}},
      {17, "\\x00fFa0", PgBytes{{0x00, 0xff, 0xa0}}},
      {20, "-9223372036854775808", std::int64_t{INT64_MIN}},
      {20, "+42", std::int64_t{42}},
      {21, "-32768", std::int16_t{-32768}},
      {23, "2147483647", std::int32_t{2147483647}},
      {26, "+4294967295", std::uint32_t{4294967295u}},
      {700, "1.5", 1.5f},
      {701, "-2.5e-3", -2.5e-3},
      {701, "1e400", HUGE_VAL},
      {701, "-Infinity", -HUGE_VAL},
      {701, "inf", HUGE_VAL},
      {1700, "123456789012345678901234567890.000000000000000000001",
       std::string("123456789012345678901234567890.000000000000000000001")},
      {25, "gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac",
       std::string("gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac")},
      {25,
       "a\xff"
       "b",
       std::string("a\xef\xbf\xbd"
                   "b")},
      {114, "{\"b\": 1, \"a\": [1,2]}", std::string("{\"b\": 1, \"a\": [1,2]}")},
      {3802, "{\"b\": 1, \"a\": [1, 2], \"B\": {}}",
       std::string("{\n  \"B\": {},\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": 1\n}")},
      {3802,
       "{\"n\": 123456789012345678901234567890.5, \"i\": -7, \"s\": \"\\u00e9\\n\", \"e\": [], \"o\": {}}",
       std::string(
           "{\n  \"e\": [],\n  \"i\": -7,\n  \"n\": 123456789012345678901234567890.5,\n  \"o\": {},\n  "
           "\"s\": \"\\u00e9\\n\"\n}")},
      {3802, "[{\"b\": [true, null]}, 1e400]",
       std::string("[\n  {\n    \"b\": [\n      true,\n      null\n    ]\n  },\n  1e400\n]")},
      {1007, "{1,NULL,3}", std::string("{1,NULL,3}")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_text_value(builtin(c.oid), c.text), c.expected) << c.oid << " " << c.text;

  // Kept out of the table because NaN never equals itself.
  EXPECT_TRUE(std::isnan(std::get<double>(decode_text_value(builtin(701), "NaN"))));
  // SQL NULL gives an empty PgValue, whereas the empty string is an error for int4, as the next
  // test shows.
  EXPECT_EQ(decode_text_value(builtin(23), std::nullopt), PgValue{});
  // Columns of looked-up types are text whatever their OID, and never fail.
  PgColumn named{"c", true, false, 16, "mood"};
  EXPECT_EQ(decode_text_value(named, "not a bool \xff"), PgValue{std::string("not a bool \xef\xbf\xbd")});
}

TEST(DecodeTextValue, ReportsWhyAValueDoesNotDecode) {
  // The messages are compared whole. Bool reports the byte's number, so "1" reads as 49; the bad
  // hex digit is counted after the \x prefix, but the bad UTF-8 byte from the start of the text. A
  // minus sign is an invalid digit for the unsigned oid, and hex floats and leading blanks are
  // refused.
  struct Case {
    std::uint32_t oid;
    std::string text;
    const char* error;
  } cases[] = {
      {16, "1", "Invalid bool: '49'"},
      {16, "x", "Invalid bool: '120'"},
      {16, "", "Invalid bool: ''"},
      {17, "\\x0", "Parse bytes: Odd number of digits"},
      {17, "\\x0g", "Parse bytes: Invalid character 'g' at position 1"},
      {17, "abc", "Invalid bytes: bytes must start with '\\x'"},
      {17, "\\x\xff", "Invalid uft8: invalid utf-8 sequence at index 2"},
      {21, "40000", "Parse int: number too large to fit in target type"},
      {21, "-40000", "Parse int: number too small to fit in target type"},
      {23, "", "Parse int: cannot parse integer from empty string"},
      {23, "1.0", "Parse int: invalid digit found in string"},
      {23, "-", "Parse int: invalid digit found in string"},
      {26, "-1", "Parse int: invalid digit found in string"},
      {20, "99999999999999999999999999999999999999999", "Parse int: number too large to fit in target type"},
      {701, "", "Parse float: cannot parse float from empty string"},
      {701, "0x1p3", "Parse float: invalid float literal"},
      {701, " 1", "Parse float: invalid float literal"},
      {701, "1e", "Parse float: invalid float literal"},
  };
  for (const auto& c : cases) {
    try {
      decode_text_value(builtin(c.oid), c.text);
      ADD_FAILURE() << c.oid << " " << c.text;
    } catch (const PgDecodeError& e) {
      EXPECT_STREQ(e.what(), c.error) << c.oid << " " << c.text;
    }
  }
  // Columns count from 1 and name the byte where parsing stopped: in "[01]" the 0 is already a
  // whole number, so the 1 in column 3 is the surprise.
  for (auto [text, error] : {std::pair{"{nope", "Invalid JSON: key must be a string at line 1 column 2"},
                             std::pair{"[1,]", "Invalid JSON: expected value at line 1 column 4"},
                             std::pair{"{} x", "Invalid JSON: trailing characters at line 1 column 4"},
                             std::pair{"[01]", "Invalid JSON: expected `,` or `]` at line 1 column 3"}}) {
    try {
      decode_text_value(builtin(3802), text);
      ADD_FAILURE() << text;
    } catch (const PgDecodeError& e) {
      EXPECT_EQ(e.kind(), PgDecodeErrorKind::InvalidJson);
      EXPECT_STREQ(e.what(), error);
    }
  }
  // The first flag marks the column as binary, and such a column is refused even though the value
  // would parse as text.
  PgColumn binary{"c", false, true, 23, "int4"};
  EXPECT_THROW(decode_text_value(binary, "1"), PgDecodeError);
}

// The direct bytea road gives the bytes and the errors of decode_text_value.
TEST(DecodeBytea, AgreesWithDecodeTextValue) {
  // Some texts are wrong in two ways, so both roads must also agree on which error comes first:
  // "\x" with one stray 0xFF is both odd in length and invalid UTF-8, and "ab" with 0xFF lacks the
  // prefix as well.
  for (std::string text : {"\\x", "\\x00fFa0", "\\x0", "\\x0g", "\\xg0", "abc", "\\x\xff", "\\x\xff\xff",
                           "ab\xff", "\\x0123456789abcdefABCDEF"}) {
    std::string expected_error;
    PgValue expected;
    try {
      expected = decode_text_value(builtin(17), text);
    } catch (const PgDecodeError& e) {
      expected_error = e.what();
    }
    std::string error;
    std::vector<std::uint8_t> bytes;
    try {
      // The size must be asked first, because decode_bytea_to gets a bare pointer and no length:
      // "\x00fFa0" needs 3 bytes. Either call may throw, and only the message is compared, not
      // which call raised it.
      bytes.resize(bytea_size(text));
      decode_bytea_to(text, bytes.data());
    } catch (const PgDecodeError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, expected_error) << text;
    // After an expected error there is no value to compare, and expected is still empty.
    if (expected_error.empty()) {
      EXPECT_EQ(PgValue(PgBytes{bytes}), expected) << text;
    }
  }
}

}  // namespace
}  // namespace qx::pg
