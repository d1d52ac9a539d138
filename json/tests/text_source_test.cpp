#include "json/text_source.h"

#include <gtest/gtest.h>

namespace qx::json {
namespace {

std::string skip_error(std::string_view text) {
  TextSource s(text);
  try {
    s.skip();
    s.finish();
    return "";
  } catch (const Error& e) {
    return e.what();
  }
}

TEST(TextSource, SkippedValuesMustStillBeJson) {
  struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"({"a":[1,{"b":null}],"c":"\u00e9"} )", ""},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 7"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e3", "invalid number at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[true false]", "expected `,` or `]` at line 1 column 7"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\n\n  ]", "expected value at line 3 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(skip_error(c.input), c.expected) << c.input;
}

TEST(TextSource, NumbersAreClassedAsUnsignedSignedOrFloat) {
  struct {
    const char* input;
    const char* described;
  } cases[] = {
      {"0", "integer `0`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"-9223372036854775809", "floating point `-9.223372036854776e18`"},
      {"-0", "floating point `-0.0`"},
      {"5432.0", "floating point `5432.0`"},
      {"1E2", "floating point `100.0`"},
      {"1e-400", "floating point `0.0`"},
  };
  for (const auto& c : cases) {
    TextSource s(c.input);
    EXPECT_EQ(s.take_number("u16").describe(), c.described) << c.input;
  }
  TextSource huge("1e400");
  EXPECT_THROW(huge.take_number("u16"), Error);
}

TEST(Describe, FloatsInTheirShortestForm) {
  struct {
    double v;
    const char* text;
  } cases[] = {
      {5432.0, "5432.0"},
      {1.5, "1.5"},
      {-0.25, "-0.25"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {0.0001, "0.0001"},
      {1e-7, "1e-7"},
      {123456.789, "123456.789"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_float(c.v), c.text);
}

TEST(Describe, StringsAreQuotedWithDebugEscapes) {
  EXPECT_EQ(describe_string("a\"b\\c\n\r\t" + std::string(1, '\0') + "\x01\x7F \xC3\xA9/"),
            "string \"a\\\"b\\\\c\\n\\r\\t\\0\\u{1}\\u{7f} \xC3\xA9/\"");
  EXPECT_EQ(describe_string("x\xE2\x80\x8By\xEF\xBB\xBF"), "string \"x\\u{200b}y\\u{feff}\"");
}

TEST(Error, MessagesComeFromOnePlace) {
  std::string_view three[] = {"a", "b", "c"};
  EXPECT_STREQ(Error::unknown_variant("x", std::span(three, 1)).what(), "unknown variant `x`, expected `a`");
  EXPECT_STREQ(Error::unknown_variant("x", std::span(three, 2)).what(),
               "unknown variant `x`, expected `a` or `b`");
  EXPECT_STREQ(Error::unknown_variant("x", three).what(),
               "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(elements_in_sequence(1), "1 element in sequence");
  EXPECT_EQ(elements_in_sequence(4), "4 elements in sequence");
  Error e = Error::missing_field("path");
  e.set_position(3, 7);
  EXPECT_STREQ(e.what(), "missing field `path` at line 3 column 7");
  EXPECT_EQ(e.message(), "missing field `path`");
  EXPECT_EQ(e.kind(), ErrorKind::MissingField);
}

}  // namespace
}  // namespace qx::json
