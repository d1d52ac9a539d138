#include "shell/theme.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace qx::shell {
namespace {

namespace fs = std::filesystem;

class ThemeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("qx-theme-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  void put(const std::string& text) { std::ofstream(folder_ / ".theme", std::ios::binary) << text; }
  std::string file() {
    std::ifstream in(folder_ / ".theme", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path folder_;
};

TEST_F(ThemeFile, ReadsOnlyTheExactNames) {
  EXPECT_EQ(read_theme_file(folder_), Theme::kAuto);  // no file
  const std::vector<std::pair<std::string, Theme>> cases = {
      {"dark", Theme::kDark},
      {"light", Theme::kLight},
      {"auto", Theme::kAuto},
      {"", Theme::kAuto},
      {"Dark", Theme::kAuto},
      {"dark\n", Theme::kAuto},
      {" light", Theme::kAuto},
      {"\xEF\xBB\xBF"
       "dark",
       Theme::kAuto},
      {std::string("dark\0", 5), Theme::kAuto},
  };
  for (const auto& [text, theme] : cases) {
    put(text);
    EXPECT_EQ(read_theme_file(folder_), theme) << text;
  }
}

TEST_F(ThemeFile, WritesTheBareNameAndReportsAFailedWrite) {
  for (Theme theme : {Theme::kDark, Theme::kLight, Theme::kAuto}) {
    EXPECT_FALSE(write_theme_file(folder_, theme));
    EXPECT_EQ(file(), theme_name(theme));
    EXPECT_EQ(read_theme_file(folder_), theme);
  }
  fs::remove_all(folder_);
  const auto error = write_theme_file(folder_, Theme::kLight);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("Failed to save the theme: ")) << *error;
  EXPECT_EQ(read_theme_file(folder_), Theme::kAuto);
}

TEST(ThemeNames, ParseIsExact) {
  EXPECT_EQ(parse_theme("dark"), Theme::kDark);
  EXPECT_EQ(parse_theme("light"), Theme::kLight);
  EXPECT_EQ(parse_theme("auto"), Theme::kAuto);
  for (const char* bad : {"Dark", "system", "", "dark "}) EXPECT_FALSE(parse_theme(bad)) << bad;
}

}  // namespace
}  // namespace qx::shell
