// The application-state commands: theme file, in-memory flags, machine name, fonts, title bar height.

#include <gtest/gtest.h>

#include <fstream>

#include "commands/system_info.h"
#include "commands/testing/harness.h"

namespace qx::commands {
namespace {

using testing::Harness;

// Binary mode and a raw buffer iterator keep each byte, whitespace included. A file that cannot be
// opened reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the text is on file before the next
// command reads it. Earlier content is truncated.
void write_file(const std::filesystem::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

TEST(AppState, ThemeIsAppliedAndSavedExactly) {
  Harness h;
  const auto file = h.folder.path() / ".theme";
  // The folder is fresh and has no `.theme` yet, so this is the default.
  EXPECT_EQ(h.ok("get_theme"), R"("auto")");
  EXPECT_EQ(h.ok("set_theme", R"({"theme":"dark"})"), "null");
  EXPECT_EQ(read_file(file), "dark");
  EXPECT_EQ(h.ok("get_theme"), R"("dark")");
  EXPECT_EQ(h.windows.calls(), std::vector<std::string>{"theme dark"});

  // The variant names are case-sensitive. The refusal comes from decoding, so neither the file nor
  // the window host is touched, as the next two checks confirm.
  EXPECT_NE(h.error("set_theme", R"({"theme":"Dark"})"), "");
  EXPECT_EQ(read_file(file), "dark");
  EXPECT_EQ(h.windows.calls().size(), 1u);

  // The content must be exactly a theme word: the newline and the leading space are not trimmed,
  // and the lone 0xFF byte is not UTF-8. Only the file that says `auto` gives this answer by its
  // own content.
  for (const char* content : {"dark\n", " light", "auto", "\xff"}) {
    write_file(file, content);
    EXPECT_EQ(h.ok("get_theme"), R"("auto")") << content;
  }
  // Written without `set_theme`, so the answer shows that the command reads the file again and
  // does not remember the last theme set.
  write_file(file, "light");
  EXPECT_EQ(h.ok("get_theme"), R"("light")");
}

TEST(AppState, InMemoryStateStartsEmptyAndKeepsTheLastValue) {
  Harness h;
  EXPECT_EQ(h.ok("get_wait_app_restart"), "false");
  // Takes no value: it turns the flag on, and a second call leaves it on.
  EXPECT_EQ(h.ok("set_wait_app_restart"), "null");
  EXPECT_EQ(h.ok("set_wait_app_restart"), "null");
  EXPECT_EQ(h.ok("get_wait_app_restart"), "true");

  EXPECT_EQ(h.ok("get_connections_search"), R"("")");
  EXPECT_EQ(h.ok("set_connections_search", R"({"value":"pg \"prod\""})"), "null");
  EXPECT_EQ(h.ok("get_connections_search"), R"("pg \"prod\"")");
  // A refused call must leave the earlier value in place.
  EXPECT_NE(h.error("set_connections_search", R"({})"), "");
  EXPECT_EQ(h.ok("get_connections_search"), R"("pg \"prod\"")");

  // Three states: null until the first set, then false or true, so "not known yet" stays distinct
  // from "no update".
  EXPECT_EQ(h.ok("get_app_update_available"), "null");
  EXPECT_EQ(h.ok("set_app_update_available", R"({"available":false})"), "null");
  EXPECT_EQ(h.ok("get_app_update_available"), "false");
  EXPECT_EQ(h.ok("set_app_update_available", R"({"available":true})"), "null");
  EXPECT_EQ(h.ok("get_app_update_available"), "true");
}

TEST(AppState, MachineNamePrefersThePrettyName) {
  testing::TempFolder folder;
  const auto info = folder.path() / "machine-info";
  const struct {
    const char* content;
    std::optional<std::string> pretty;
  } cases[] = {
      {"PRETTY_HOSTNAME=\"Ada's Laptop\"\n", "Ada's Laptop"},
      {"CHASSIS=laptop\nPRETTY_HOSTNAME=plain\n", "plain"},
      {"PRETTY_HOSTNAME='single quoted'\n", "single quoted"},
      {"PRETTY_HOSTNAME=\"say \\\"hi\\\"\"\n", "say \"hi\""},
      {"PRETTY_HOSTNAME=\n", std::nullopt},
      {"CHASSIS=laptop\n", std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(info, c.content);
    EXPECT_EQ(pretty_hostname(info), c.pretty) << c.content;
  }
  // Unquoted and non-ASCII, this value passes the UTF-8 check and is returned as it stands.
  write_file(info, "PRETTY_HOSTNAME=Büro\n");
  EXPECT_EQ(machine_name(info), "Büro");
  char host[256] = {};
  gethostname(host, 255);
  // A missing file yields no lines, so the name falls through to `gethostname`. Passing 255 for
  // the 256-byte zeroed buffer keeps a terminator at its end.
  EXPECT_EQ(machine_name(folder.path() / "missing"), host);
  Harness h;
  // The real name depends on the machine, so only the opening quote of a JSON string is checked.
  EXPECT_EQ(h.ok("hostname").front(), '"');
}

TEST(AppState, FontFamiliesSortByBytesEachOnce) {
  // Capitals sort before small letters (`Z` is 0x5A, `a` is 0x61), and `É` comes last because its
  // UTF-8 form starts with 0xC3.
  std::vector<std::string> names = {"b", "Zeta", "a", "Ab", "A", "Émoji", "a", "Zeta"};
  sort_font_families(names);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "Ab", "Zeta", "a", "b", "Émoji"}));
  Harness h;
  const auto listed = nlohmann::json::parse(h.ok("font_families")).get<std::vector<std::string>>();
  // Sorting a copy must change nothing, which shows the list was already ordered and without
  // repeats. This also holds on a machine with no fonts.
  std::vector<std::string> once = listed;
  sort_font_families(once);
  EXPECT_EQ(listed, once);
  EXPECT_EQ(listed, installed_font_families());
}

TEST(AppState, TitlebarHeightOfTheCallingWindow) {
  Harness h;
  h.windows.open("main");
  EXPECT_EQ(h.ok("get_macos_titlebar_height", "{}", "main"), "0");
  // No window with this label was opened. The failure is a JSON null, which the harness shows as
  // `(null)`.
  EXPECT_EQ(h.error("get_macos_titlebar_height", "{}", "gone"), "(null)");
}

}  // namespace
}  // namespace qx::commands
