// What the five SQL service clients share: JSON cells by number kind, byte arrays and their refusals, the
// "type" member anywhere in its object, millisecond counts and ids as URL path segments.
#include "httpsql/json_reply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/text_source.h"

namespace qx::httpsql {
namespace {

using result::SqlValue;

struct CellCase {
  const char* json;
  SqlValue value;
  const char* failure;  // nullptr: none
};

TEST(ServiceCells, NumbersByKindAndArraysAsBytes) {
  const CellRules rules{true, "Invalid 'blob' value."};
  const CellCase cases[] = {
      {"null", SqlValue(), nullptr},
      {"true", SqlValue(true), nullptr},
      {"9223372036854775807", SqlValue(std::int64_t{9223372036854775807}), nullptr},
      {"9223372036854775808", SqlValue(std::uint64_t{9223372036854775808u}), nullptr},
      {"18446744073709551615", SqlValue(std::uint64_t{18446744073709551615u}), nullptr},
      {"-1", SqlValue(std::int64_t{-1}), nullptr},
      {"1.0", SqlValue(1.0), nullptr},
      {"1e3", SqlValue(1000.0), nullptr},
      {"\"x\"", SqlValue(std::string("x")), nullptr},
      {"[0,255]", SqlValue(result::SqlBytes{0, 255}), nullptr},
      {"[]", SqlValue(result::SqlBytes{}), nullptr},
      {"[256]", SqlValue(), "Invalid 'blob' value."},
      {"[1.5]", SqlValue(), "Invalid 'blob' value."},
      {"[-1]", SqlValue(), "Invalid 'blob' value."},
      {"[1,\"a\",[2]]", SqlValue(), "Invalid 'blob' value."},
      {"{\"a\":1}", SqlValue(), "Unsupported 'object' value."},
  };
  for (const auto& c : cases) {
    json::TextSource s(c.json);
    std::optional<std::string> failure;
    EXPECT_EQ(read_json_cell(s, rules, failure), c.value) << c.json;
    s.finish();  // the whole value was read, also when refused
    EXPECT_EQ(failure.value_or("<none>"), c.failure ? c.failure : "<none>") << c.json;
  }
}

TEST(ServiceCells, TheFirstFailureIsKeptAndArraysCanBeRefusedWhole) {
  const CellRules rules{false, "Unsupported 'array' value."};
  std::optional<std::string> failure;
  json::TextSource a("[1]");
  read_json_cell(a, rules, failure);
  json::TextSource b("{}");
  read_json_cell(b, rules, failure);
  EXPECT_EQ(failure, "Unsupported 'array' value.");
}

TEST(ServiceCommon, MillisecondsSaturate) {
  EXPECT_EQ(saturating_millis(std::nan("")), 0u);
  EXPECT_EQ(saturating_millis(-3), 0u);
  EXPECT_EQ(saturating_millis(2.9), 2u);
  EXPECT_EQ(saturating_millis(4294967295.5), 4294967295u);
  EXPECT_EQ(saturating_millis(1e300), 4294967295u);
}

TEST(ServiceCommon, IdsStayOneSegment) {
  EXPECT_EQ(path_segment("0123abcd-ef_9"), "0123abcd-ef_9");
  EXPECT_EQ(path_segment("a/b?c#d"), "a%2Fb%3Fc%23d");
  EXPECT_EQ(path_segment("..\\x%2e"), "..%5Cx%252e");
  EXPECT_EQ(path_segment(".."), std::nullopt);
  EXPECT_EQ(path_segment("."), std::nullopt);
}

TEST(ServiceCommon, TheTypeMayStandAnywhere) {
  static constexpr std::string_view names[] = {"a", "b"};
  static constexpr int variants[] = {0, 1};
  const json::VariantNames vn{names, variants, 2};
  for (const char* text : {R"({"x":5,"type":"b","y":1})", R"({"type":"b","x":5})"}) {
    json::TextSource s(text);
    std::uint64_t x = 0;
    const int v = read_type_tagged(s, vn, "enum", [&](int, std::string_view key, json::Source& src) {
      if (key != "x") return false;
      x = src.take_number("u64").u;
      return true;
    });
    EXPECT_EQ(v, 1) << text;
    EXPECT_EQ(x, 5u) << text;
  }
  const auto error_of = [&](const char* text) {
    json::TextSource s(text);
    try {
      read_type_tagged(s, vn, "enum", [](int, std::string_view, json::Source&) { return false; });
    } catch (const json::Error& e) {
      return std::string(e.what());
    }
    return std::string("<read>");
  };
  EXPECT_NE(error_of(R"({"x":1})").find("missing field `type`"), std::string::npos);
  EXPECT_NE(error_of(R"({"type":"a","type":"a"})").find("duplicate field `type`"), std::string::npos);
  EXPECT_NE(error_of(R"({"type":"c"})").find("unknown variant `c`"), std::string::npos);
}

}  // namespace
}  // namespace qx::httpsql
