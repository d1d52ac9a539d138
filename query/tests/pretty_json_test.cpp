/*
 * Checks pretty_json's exact text for parsed values, including a repeated key, whose last value
 * stays, and a string that is not UTF-8.
 */
#include "query/pretty_json.h"

#include <gtest/gtest.h>

namespace qx::query {
namespace {

TEST(PrettyJson, WritesTwoSpaceIndentWithSortedKeys) {
  const struct {
    std::string_view source, pretty;
  } cases[] = {
      {"{}", "{}"},
      {"[]", "[]"},
      {"[1,2]", "[\n  1,\n  2\n]"},
      {R"({"b":1,"a":{"c":[true,null]},"b":2})",
       "{\n  \"a\": {\n    \"c\": [\n      true,\n      null\n    ]\n  },\n  \"b\": 2\n}"},
      {R"("tab\t \u0001 é \/ \"")", R"("tab\t \u0001 é / \"")"},
      {"[0.1,1e300,-0.0,3.0]", "[\n  0.1,\n  1e+300,\n  -0.0,\n  3.0\n]"},
  };
  for (const auto& c : cases) EXPECT_EQ(pretty_json(nlohmann::json::parse(c.source)), c.pretty) << c.source;
}

TEST(PrettyJson, NeverFailsOnTextThatIsNotUtf8) {
  // The byte 0xFF cannot occur in UTF-8, so U+FFFD, the bytes EF BF BD, stands in its place.
  EXPECT_EQ(pretty_json(nlohmann::json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace qx::query
