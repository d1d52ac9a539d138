/*
 * Checks the asset table, the decoder beneath it and the request layer on top. Expected bytes come
 * from the fixture files on disk, which are compared with what the table decodes and what
 * serve_asset returns. The table accepts exact keys only; serve_asset adds the name handling, MIME
 * type and status. The last test asks the embedded page table instead of the fixture table.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "shell/assets/serve.h"

namespace qx::shell {

// Declared outside the unnamed namespace so that it has external linkage and can be defined in
// another source file.
const AssetTable& fixture_assets();

namespace {

// A file that cannot be opened records a failure but does not stop the test; the result is then
// empty.
std::vector<std::uint8_t> fixture(const std::string& relative) {
  std::ifstream in(std::filesystem::path(QX_SHELL_FIXTURES) / "pages" / relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(AssetTable, FindsEveryFileWithItsExactBytes) {
  const auto& table = fixture_assets();
  // The loop below only visits entries the table has, so the count is what catches a file left out
  // of it.
  EXPECT_EQ(table.entries().size(), 8u);
  for (const auto& entry : table.entries()) {
    auto bytes = table.find_asset(entry.key);
    ASSERT_TRUE(bytes) << entry.key;
    // Keys start with a slash, which is cut off to get the path relative to the pages folder.
    EXPECT_EQ(*bytes, fixture(std::string(entry.key.substr(1)))) << entry.key;
  }
  EXPECT_EQ(table.find_asset("database.html"), table.find_asset("/database.html"));
  // An empty file is found and has zero bytes, which differs from a miss, where the optional is
  // empty.
  EXPECT_EQ(table.find_asset("/assets/empty.js"), std::vector<std::uint8_t>{});
}

TEST(AssetTable, MissesAreExactAndCaseSensitive) {
  const auto& table = fixture_assets();
  // Nothing is normalised at this level: case, a trailing space, a doubled slash or a missing
  // letter each make a miss.
  for (const char* key : {"/Database.html", "/DATABASE.HTML", "/index.html", "/database.htm",
                          "/database.html ", "/assets/", "", "/", "//database.html", "/assets/style.css/"})
    EXPECT_FALSE(table.find_asset(key)) << key;
}

TEST(AssetTable, ADamagedStreamYieldsNothing) {
  static const std::uint8_t junk[] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(brotli_decode(junk));
  auto good = fixture_assets().find("/guide.html");
  ASSERT_TRUE(good);
  // A stream one byte short must fail rather than return the part decoded so far, and one extra
  // byte after a complete stream is refused as well.
  EXPECT_FALSE(brotli_decode(good->data.first(good->data.size() - 1)));
  std::vector<std::uint8_t> trailing(good->data.begin(), good->data.end());
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decode(trailing));
}

TEST(AssetServing, ResolvesNamesInOrder) {
  struct Case {
    std::string path;
    int status;
    std::string mime;
    std::string body;  // "" means: the file named by `file`
    std::string file;
  };
  // "/database" and "/guide/" find the .html file, and "/docs" finds docs/index.html. Query and
  // fragment are dropped and escapes decoded, so "/%64atabase.html" is database.html. The byte
  // from "%FF" is not valid UTF-8 and appears in the message as U+FFFD. An empty path or "/" asks
  // for index.html, which the fixtures lack, and a miss is answered with 500.
  const std::vector<Case> cases = {
      {"/database.html", 200, "text/html", "", "database.html"},
      {"/database.html?x=1#top", 200, "text/html", "", "database.html"},
      {"/database", 200, "text/html", "", "database.html"},
      {"/guide/", 200, "text/html", "", "guide.html"},
      {"/docs", 200, "text/html", "", "docs/index.html"},
      {"/assets/app-Ab_c-1.js", 200, "text/javascript", "", "assets/app-Ab_c-1.js"},
      {"/assets/style.css", 200, "text/css", "", "assets/style.css"},
      {"/assets/noise.wasm", 200, "application/wasm", "", "assets/noise.wasm"},
      {"/assets/a%20b.txt", 200, "application/octet-stream", "", "assets/a b.txt"},
      {"/%64atabase.html", 200, "text/html", "", "database.html"},
      {"/", 500, "text/plain", "asset not found: index.html", ""},
      {"", 500, "text/plain", "asset not found: index.html", ""},
      {"/Database.html", 500, "text/plain", "asset not found: Database.html", ""},
      {"/assets/missing.js", 500, "text/plain", "asset not found: assets/missing.js", ""},
      {"/bad%FF", 500, "text/plain", "asset not found: bad\xEF\xBF\xBD", ""},
  };
  for (const auto& c : cases) {
    const auto response = serve_asset(fixture_assets(), c.path);
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(response.mime, c.mime) << c.path;
    // An empty `file` marks the cases whose body is the error text.
    if (c.file.empty()) {
      EXPECT_EQ(text(response.body), c.body) << c.path;
    } else {
      EXPECT_EQ(response.body, fixture(c.file)) << c.path;
    }
  }
}

TEST(AssetServing, MimeTypesOfThePageBuild) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a.html", "text/html"},
      {"/assets/a-1.js", "text/javascript"},
      {"/assets/a.css", "text/css"},
      {"/assets/f.woff2", "application/font-woff"},
      {"/assets/f.ttf", "application/font-sfnt"},
      {"/assets/i.png", "image/png"},
      {"/assets/m.wasm", "application/wasm"},
  };
  for (const auto& [key, mime] : cases) EXPECT_EQ(mime_for_key(key), mime) << key;
}

TEST(AssetServing, ConcurrentRequestsGetCompleteIdenticalBytes) {
  const auto expected = fixture("assets/noise.wasm");
  std::vector<std::thread> threads;
  // The threads only count matches, and the single expectation runs after all are joined: 8
  // threads times 50 requests gives 400.
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        if (serve_asset(fixture_assets(), "/assets/noise.wasm").body == expected) ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 400);
}

TEST(EmbeddedPages, HoldTheFourEntryPages) {
  for (const char* page : {"/connections.html", "/database.html", "/settings.html", "/backup.html"}) {
    const auto response = serve_asset(embedded_assets(), page);
    EXPECT_EQ(response.status, 200) << page;
    EXPECT_EQ(response.mime, "text/html") << page;
  }
  // There is no index.html among the embedded pages, so the bare root is an error rather than a
  // default page.
  EXPECT_EQ(serve_asset(embedded_assets(), "/").status, 500);
}

}  // namespace
}  // namespace qx::shell
