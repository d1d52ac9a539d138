#include "json/members.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "json/text_source.h"

namespace qx::json {
namespace {

// Each member as "key=value", or the error text.
std::string members(std::string_view text) {
  TextSource s(text);
  std::string out;
  try {
    read_members(s, "a map", [&](std::string key) { out += key + "=" + s.take_string("a string") + ";"; });
    s.finish();
  } catch (const Error& e) {
    return e.what();
  }
  return out;
}

TEST(ReadMembers, KeysKeepTheirOrderAndOutliveTheirValues) {
  struct {
    const char* input;
    const char* expected;
  } cases[] = {
      // An escaped key is decoded into the same scratch text as the escaped value after it.
      {R"({"k\u00e9":"v\n1","b":"2","k\u00e9":"3"})", "k\xc3\xa9=v\n1;b=2;k\xc3\xa9=3;"},
      {"{}", ""},
      {"[1]", "invalid type: sequence, expected a map at line 1 column 0"},
      {R"({"a":"1",})", "trailing comma at line 1 column 10"},
      {R"({"a":1,"b":"2"})", "invalid type: integer `1`, expected a string at line 1 column 6"},
  };
  for (const auto& c : cases) EXPECT_EQ(members(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace qx::json
