/*
 * Tests the theme's name parsing and its `.theme` file in a scratch folder. Reading never reports
 * a problem: a missing file or unknown text gives Auto. Writing does report one, as text, and
 * parsing an unknown name gives no value.
 */
#include "shell/theme.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "testing/temp_folder.h"

namespace qx::shell {
namespace {

namespace fs = std::filesystem;

class ThemeFile : public ::testing::Test {
 protected:
  void put(const std::string& text) { std::ofstream(folder_ / ".theme", std::ios::binary) << text; }
  std::string file() {
    std::ifstream in(folder_ / ".theme", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  test_support::TempFolder scratch_;
  fs::path folder_ = scratch_.path();
};

TEST_F(ThemeFile, ReadsOnlyTheExactNames) {
  EXPECT_EQ(read_theme_file(folder_), Theme::Auto);  // no file
  // A near miss must not count as a name: case, a newline, a space, a byte order mark or a
  // trailing NUL each give Auto. The explicit length 5 keeps that NUL in the string.
  const std::vector<std::pair<std::string, Theme>> cases = {
      {"dark", Theme::Dark},
      {"light", Theme::Light},
      {"auto", Theme::Auto},
      {"", Theme::Auto},
      {"Dark", Theme::Auto},
      {"dark\n", Theme::Auto},
      {" light", Theme::Auto},
      {"\xEF\xBB\xBF"
       "dark",
       Theme::Auto},
      {std::string("dark\0", 5), Theme::Auto},
  };
  for (const auto& [text, theme] : cases) {
    put(text);
    EXPECT_EQ(read_theme_file(folder_), theme) << text;
  }
}

TEST_F(ThemeFile, WritesTheBareNameAndReportsAFailedWrite) {
  for (Theme theme : {Theme::Dark, Theme::Light, Theme::Auto}) {
    EXPECT_FALSE(shell::write_theme_file(folder_, theme));
    EXPECT_EQ(file(), theme_name(theme));
    EXPECT_EQ(read_theme_file(folder_), theme);
  }
  // Without its folder the file cannot be created, so the write fails and the next read falls back
  // to Auto, not Light.
  fs::remove_all(folder_);
  const auto error = shell::write_theme_file(folder_, Theme::Light);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("Failed to save the theme: ")) << *error;
  EXPECT_EQ(read_theme_file(folder_), Theme::Auto);
}

TEST(ThemeNames, ParseIsExact) {
  EXPECT_EQ(parse_theme("dark"), Theme::Dark);
  EXPECT_EQ(parse_theme("light"), Theme::Light);
  EXPECT_EQ(parse_theme("auto"), Theme::Auto);
  for (const char* bad : {"Dark", "system", "", "dark "}) EXPECT_FALSE(parse_theme(bad)) << bad;
}

}  // namespace
}  // namespace qx::shell
