// encode_url and decode_url: the starting URL, the order of the parts, their texts and the reply's shape.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/testing/harness.h"

namespace qx::commands {
namespace {

using testing::Harness;

// The tables below fill this by position, so swapping the two members would silently swap input
// and expectation in all of them.
struct Case {
  std::string input;     // the `option` argument, or the `url` text
  std::string expected;  // the reply: JSON text, or the error text after "(error) "
};

// The option is inserted as raw JSON, so a case can pass an object, an array or a plain string.
// Failures are read through ok as well, since this command reports them as reply text starting
// with "(error) ".
std::string encode(Harness& h, const std::string& option) {
  return h.ok("encode_url", R"({"option":)" + option + "}");
}

TEST(UrlCommands, EncodeUrlBuildsFromTheStartingUrlInItsOrder) {
  Harness h;
  // The members are kept without their braces so that the first case can wrap them. The password
  // and a query value both contain a space because the two places encode it differently.
  const std::string full =
      R"("scheme":"postgres","host":"db","username":"u","password":"p w","port":5432,"path":"app","query":{"b":"2","a":"1 2"})";
  // A space becomes %20 in the password and + in the query, whose keys come out sorted, so a
  // precedes b. With no host, the user, password and port are dropped. A port inside the host text
  // is ignored: "db:6000" with port 1 gives "db:1". A path of "//p" without a host gets "/." in
  // front, or p would read as a host. The array case fills the fields by position: scheme, host,
  // username, password, port, path, query.
  const std::vector<Case> cases = {
      {"{" + std::string(full) + "}", R"("postgres://u:p%20w@db:5432/app?a=1+2&b=2")"},
      {R"({"scheme":"postgres","username":"u","password":"p w","port":5432,"path":"app","query":{"b":"2","a":"1 2"}})",
       R"("postgres:/app?a=1+2&b=2")"},
      {R"({"scheme":"postgres","host":"db","username":"","port":5432,"path":"","query":{}})",
       R"("postgres://db:5432")"},
      {R"({"scheme":"postgres","host":"db","username":"","password":"p","path":"","query":{}})",
       R"("postgres://:p@db")"},
      {R"({"scheme":"postgres","host":"db","username":"u","password":"","path":"","query":{}})",
       R"("postgres://u@db")"},
      {R"({"scheme":"Postgres","host":"db","username":"","port":0,"path":"","query":{}})",
       R"("postgres://db:0")"},
      {R"({"scheme":"postgres:","host":"db","username":"","path":"/","query":{}})", R"("postgres://db/")"},
      {R"({"scheme":"post\tgres","host":"db","username":"","path":"a/./b/../c","query":{}})",
       R"("postgres://db/a/c")"},
      {R"({"scheme":"x","host":"10.0.0.5","username":"","path":"","query":{}})", R"("x://10.0.0.5")"},
      {R"({"scheme":"x","host":"::1","username":"","path":"","query":{}})", R"("x://[::1]")"},
      {R"({"scheme":"x","host":"[0:0::1]","username":"","path":"","query":{}})", R"("x://[::1]")"},
      {R"({"scheme":"x","host":"db:6000","username":"","port":1,"path":"","query":{}})", R"("x://db:1")"},
      {R"({"scheme":"x","host":"h\u00e9","username":"\u00fc@:/","password":"p@:/%#","path":"/a b?#","query":{}})",
       R"("x://%C3%BC%40%3A%2F:p%40%3A%2F%%23@h%C3%A9/a%20b%3F%23")"},
      {R"j({"scheme":"x","username":"","path":"//p","query":{"k":"~!*'()"}})j",
       R"("x:/.//p?k=%7E%21*%27%28%29")"},
      {R"(["x","db","u",null,null,"p",{}])", R"("x://u@db/p")"},
  };
  // The input is printed on failure because the cases share this one line. A percent sign in the
  // password is passed through unescaped, so "p@:/%#" becomes "p%40%3A%2F%%23".
  for (const auto& c : cases) EXPECT_EQ(encode(h, c.input), c.expected) << c.input;
}

TEST(UrlCommands, EncodeUrlFailuresCarryTheirTexts) {
  Harness h;
  // Both parameters are JSON text, not plain text: a string brings its own quotes, and null stands
  // for a host that is not given.
  auto with = [](const std::string& scheme, const std::string& host) {
    return R"({"scheme":)" + scheme + R"(,"host":)" + host + R"(,"username":"u","path":"","query":{}})";
  };
  // The schemes are refused even though no host is given, and "HTTPS" shows that letter case does
  // not matter. The last case separates an empty host from a null one: a null host lets the
  // username be dropped, as in the test above, while an empty host makes the username an error.
  const std::vector<Case> cases = {
      {with(R"("http")", "null"), "(error) Invalid URL Scheme"},
      {with(R"("HTTPS")", "null"), "(error) Invalid URL Scheme"},
      {with(R"("ws")", "null"), "(error) Invalid URL Scheme"},
      {with(R"("wss")", "null"), "(error) Invalid URL Scheme"},
      {with(R"("ftp")", "null"), "(error) Invalid URL Scheme"},
      {with(R"("file")", "null"), "(error) Invalid URL Scheme"},
      {with(R"("")", "null"), "(error) Invalid URL Scheme"},
      {with(R"("1db")", "null"), "(error) Invalid URL Scheme"},
      {with(R"("post gres")", "null"), "(error) Invalid URL Scheme"},
      {with(R"("postgres://x")", "null"), "(error) Invalid URL Scheme"},
      {with(R"("x")", R"(":db")"), "(error) invalid domain character"},
      {with(R"("x")", R"("d b")"), "(error) invalid domain character"},
      {with(R"("x")", R"("[::1")"), "(error) invalid IPv6 address"},
      {with(R"("x")", R"("[::g]")"), "(error) invalid IPv6 address"},
      {with(R"("x")", R"("")"), "(error) Invalid URL Username"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(h, c.input), c.expected) << c.input;
}

TEST(UrlCommands, OptionArgumentReasons) {
  Harness h;
  // The shared start is kept apart so that the rows list just the reason, which is the part that
  // differs.
  const std::string prefix = "(error) invalid args `option` for command `encode_url`: ";
  // The first object lacks four required fields, and the error names scheme, the first of them.
  // Host, password and port may be left out. A port must fit 16 bits, so 70000 is refused as a
  // value and "1" as a type. An array must have exactly 7 elements: 2 and 8 both fail, with
  // different texts.
  const std::vector<Case> cases = {
      {R"({"host":"h"})", "missing field `scheme`"},
      {R"({"scheme":"x","path":"","query":{}})", "missing field `username`"},
      {R"({"scheme":"x","username":"","query":{}})", "missing field `path`"},
      {R"({"scheme":"x","username":"","path":""})", "missing field `query`"},
      {R"({"scheme":"x","username":"","path":"","query":{},"port":70000})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"scheme":"x","username":"","path":"","query":{},"port":"1"})",
       "invalid type: string \"1\", expected u16"},
      {R"({"scheme":"x","username":"","path":"","query":[]})", "invalid type: sequence, expected a map"},
      {R"({"scheme":"x","username":"","path":"","query":{"a":1}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"scheme":5,"username":"","path":"","query":{}})", "invalid type: integer `5`, expected a string"},
      {R"(["x","h"])", "invalid length 2, expected struct UrlOption with 7 elements"},
      {R"(["x",null,"",null,null,"",{},1])", "invalid length 8, expected fewer elements in array"},
      {R"("x://h")", "invalid type: string \"x://h\", expected struct UrlOption"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(h, c.input), prefix + c.expected) << c.input;
}

TEST(UrlCommands, DecodeUrlWritesEveryMemberAndAnOrderedQuery) {
  Harness h;
  const std::vector<Case> cases = {
      {"postgres://u:p%20w@db:5432/app?b=2&a=1+2&b=3&&c",
       R"({"scheme":"postgres","host":"db","username":"u","password":"p%20w","port":5432,"path":"/app",)"
       R"("query":{"b":"3","a":"1 2","c":""}})"},
      {"HTTP://Example.COM:80",
       R"({"scheme":"http","host":"example.com","username":"","password":null,"port":null,"path":"/","query":{}})"},
      {"sqlite:relative.db",
       R"({"scheme":"sqlite","host":null,"username":"","password":null,"port":null,"path":"relative.db","query":{}})"},
      {"x://[0:0::1]:1?%C3%A9=%FF#frag",
       R"({"scheme":"x","host":"[::1]","username":"","password":null,"port":1,"path":"","query":{"é":"�"}})"},
      {"x:///p",
       R"({"scheme":"x","host":"","username":"","password":null,"port":null,"path":"/p","query":{}})"},
      {"db", "(error) relative URL without a base"},
      {"http://a:99999/", "(error) invalid port number"},
  };
  for (const auto& c : cases) {
    // Here dump adds the quotes and any escapes, so the cases can hold plain URLs. The comparison
    // is on text, which also fixes the order of members and of query keys.
    EXPECT_EQ(h.ok("decode_url", R"({"url":)" + nlohmann::json(c.input).dump() + "}"), c.expected) << c.input;
  }
  // A wrongly typed argument also arrives as a successful reply with error text, as it does for
  // encode_url.
  EXPECT_EQ(h.ok("decode_url", R"({"url":1})"),
            "(error) invalid args `url` for command `decode_url`: invalid type: integer `1`, expected a "
            "borrowed string");
}

}  // namespace
}  // namespace qx::commands
