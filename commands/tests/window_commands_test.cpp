// The window commands against the recording host: which windows are built, focused or closed, and the
// scripts that carry the connection record and the settings tab.

#include <gtest/gtest.h>

#include "commands/testing/harness.h"

namespace qx::commands {
namespace {

using testing::Harness;
using Calls = std::vector<std::string>;

// The apostrophe and the backslash in the name are there to test escaping. In this raw string the
// two backslashes are JSON's spelling of a single one.
constexpr const char* kItem =
    R"({"cid":"c1","name":"it's a \\ name","config":{"type":"SQLite","options":{"path":"/d.db","readonly":false,"initial":null}}})";

// The record is inserted as an object, not as quoted text, and the two flags are written as JSON
// booleans.
std::string database_args(bool close_connections, bool reopen) {
  return std::string(R"({"connection":)") + kItem + R"(,"closeConnectionsWindow":)" +
         (close_connections ? "true" : "false") + R"(,"reopenIfExists":)" + (reopen ? "true" : "false") + "}";
}

TEST(WindowCommands, DatabaseWindowCarriesTheRecordIntact) {
  Harness h;
  h.windows.open("connections");
  ASSERT_EQ(h.ok("new_database_window", database_args(true, false)), "null");
  const auto built = h.windows.built();
  ASSERT_EQ(built.size(), 1u);
  // The script holds the record as JSON inside a single-quoted literal, so a second round of
  // escaping applies: the apostrophe gets a backslash, and the two backslashes of the JSON become
  // four. Without it the page would read a different name or a broken script.
  EXPECT_EQ(
      built[0],
      (WindowSpec{"c1", "database.html", 900, 600, 780, 420,
                  R"(window.__CONNECTION = '{"cid":"c1","name":"it\'s a \\\\ name","config":)"
                  R"({"type":"SQLite","options":{"path":"/d.db","readonly":false,"initial":null}}}';)"}));
  EXPECT_FALSE(h.windows.is_open("connections"));
}

TEST(WindowCommands, OpenDatabaseWindowIsFocusedOrReopened) {
  Harness h;
  h.windows.open("connections");
  h.windows.open("c1");
  ASSERT_EQ(h.ok("new_database_window", database_args(true, false)), "null");
  // With the window already open and no reopen asked for, focusing is all that happens. The
  // connections window stays open although the request asked to close it.
  EXPECT_EQ(h.windows.calls(), (Calls{"focus c1"}));
  EXPECT_TRUE(h.windows.is_open("connections"));

  ASSERT_EQ(h.ok("new_database_window", database_args(true, true)), "null");
  // The record keeps growing within a harness, so the earlier focus is still in front. On
  // reopening, the old window closes before the new one is built under the same label, and the
  // connections window closes last.
  EXPECT_EQ(h.windows.calls(),
            (Calls{"focus c1", "close c1", "build database.html c1", "close connections"}));
}

TEST(WindowCommands, BuildFailuresAnswerTheHostsText) {
  Harness h;
  h.windows.fail_next_build("no display");
  EXPECT_EQ(h.error("new_database_window", database_args(true, false)), "no display");
  // A failed build leaves no entry, and no close follows it, so the user is not left without a
  // window.
  EXPECT_EQ(h.windows.calls(), Calls{});
}

TEST(WindowCommands, SettingsWindowTabs) {
  Harness h;
  ASSERT_EQ(h.ok("show_settings_window", "{}"), "null");
  ASSERT_EQ(h.windows.built().size(), 1u);
  // Without a tab there is no script at all, rather than one that sets an empty value.
  EXPECT_EQ(h.windows.built()[0],
            (WindowSpec{"settings", "settings.html", 880, 620, 720, 460, std::nullopt}));
  ASSERT_EQ(h.ok("show_settings_window", R"({"tab":"editor"})"), "null");
  ASSERT_EQ(h.ok("show_settings_window", R"({"tab":null})"), "null");
  // For a window that is already open, the tab travels as an event sent after the focus. A null
  // tab counts as none given: the last call adds a focus and no event.
  EXPECT_EQ(h.windows.calls(), (Calls{"build settings.html settings", "focus settings",
                                      R"(emit switch-settings-tab "editor")", "focus settings"}));

  // A tab opening the window goes in as a string literal: no text can end it early.
  Harness fresh;
  ASSERT_EQ(fresh.ok("show_settings_window", R"({"tab":"x'; alert(1); '"})"), "null");
  // A new window gets its tab from the start script instead of an event. The literal is in double
  // quotes, so the apostrophes in the text stay as they are.
  EXPECT_EQ(fresh.windows.built()[0].init_script, R"(window.__DEFAULT_TAB = "x'; alert(1); '")");
}

TEST(WindowCommands, ConnectionsAndBackupWindows) {
  Harness h;
  ASSERT_EQ(h.ok("show_connections_window"), "null");
  ASSERT_EQ(h.ok("show_connections_window"), "null");
  // Offset 8 is the first character of the cid value, right after the 8 characters {"cid":", so
  // replacing two characters turns c1 into c2 and leaves the rest alone.
  const auto other = std::string(kItem).replace(8, 2, "c2");
  ASSERT_EQ(h.ok("show_backup_window", std::string(R"({"connection":)") + kItem + "}"), "null");
  ASSERT_EQ(h.ok("show_backup_window", R"({"connection":)" + other + "}"), "null");
  ASSERT_EQ(h.ok("show_backup_window", std::string(R"({"connection":)") + kItem + "}"), "null");
  // The connections window exists once, so a second request focuses it. Backup windows are kept
  // per connection: c2 gets its own, and asking again for c1 focuses the first.
  EXPECT_EQ(h.windows.calls(),
            (Calls{"build connections.html connections", "focus connections", "build backup.html backup_c1",
                   "build backup.html backup_c2", "focus backup_c1"}));
  // Index 1 is the backup window for c1, since the connections window was built first and focusing
  // adds nothing to the built list.
  EXPECT_EQ(h.windows.built()[1].width, 520);
  EXPECT_EQ(h.windows.built()[1].min_height, 420);
}

}  // namespace
}  // namespace qx::commands
