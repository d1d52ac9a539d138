/*
 * Checks how file URLs become path texts, including hosts, escapes and bytes that are not valid
 * UTF-8.
 */
#include "shell/file_url.h"

#include <gtest/gtest.h>

namespace qx::shell {
namespace {

TEST(FileUrl, TurnsUrlsIntoPathTexts) {
  // With an empty host or localhost in any case, escapes are decoded and malformed ones such as
  // "%zz" stay; with another host the path keeps its escapes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"file:///Users/me/Data%20Files/shop.sqlite", "/Users/me/Data Files/shop.sqlite"},
      {"file://localhost/tmp/a.db", "/tmp/a.db"},
      {"file://LOCALHOST/tmp/a.db", "/tmp/a.db"},
      {"file://server/share/a%20b.db", "/share/a%20b.db"},
      {"file://127.0.0.1/share/a%20b.db", "/share/a%20b.db"},
      {"file://[::1]/share/a%20b.db", "/share/a%20b.db"},
      {"file:///a%2Fb%zz%4", "/a/b%zz%4"},
      {"file:///bad%FFbyte",
       "/bad\xEF\xBF\xBD"
       "byte"},
      {"file:///q?x=1#frag", "/q"},
      {"file:relative/path", "relative/path"},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(url_to_path_text(url), path) << url;
}

}  // namespace
}  // namespace qx::shell
