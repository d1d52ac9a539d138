#include "shell/client_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/open_files.h"
#include "testing/temp_folder.h"

namespace qx::shell {
namespace {

// Files opened from the desktop become saved connections in data.db, found again by a later start.
TEST(ClientStore, OpenedFilesAreSavedInTheRealStoreAndMatchedLater) {
  test_support::TempFolder folder;
  const auto db = (folder.path() / "shop.db").string();
  const auto data = folder.path() / "data";
  std::vector<std::pair<std::string, bool>> opened;
  auto open_window = [&](const ConnectionItem& item, bool reopen) -> std::optional<std::string> {
    opened.emplace_back(item.cid, reopen);
    return std::nullopt;
  };
  std::ostringstream errors;
  std::string cid;
  {
    Runtime runtime(1, 1);
    auto store = open_client_store(runtime, data);
    EXPECT_TRUE(open_files(*store, {db}, open_window, errors));
    ASSERT_EQ(opened.size(), 1u);
    cid = opened[0].first;
    EXPECT_TRUE(opened[0].second);
  }
  EXPECT_TRUE(std::filesystem::exists(data / "data.db"));
  EXPECT_TRUE(std::filesystem::exists(data / "data.key"));
  Runtime runtime(1, 1);
  auto store = open_client_store(runtime, data);
  const auto items = store->list_connections();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].cid, cid);
  EXPECT_EQ(items[0].name, "shop.db");
  EXPECT_EQ(items[0].config["type"], "SQLite");
  EXPECT_EQ(connection_file(items[0].config), db);
  // The same file again opens the saved connection and stores nothing new.
  EXPECT_FALSE(open_files(*store, {db}, open_window, errors));
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1], std::make_pair(cid, false));
  EXPECT_EQ(store->list_connections().size(), 1u);
  EXPECT_EQ(errors.str(), "");
}

TEST(ClientStore, FailuresAreStoreErrors) {
  test_support::TempFolder folder;
  std::ofstream(folder.path() / "file") << "x";
  Runtime runtime(1, 1);
  EXPECT_THROW(open_client_store(runtime, folder.path() / "file"), StoreError);
  auto store = open_client_store(runtime, folder.path() / "data");
  // Settings the store cannot take are refused with the reader's text, not stored.
  EXPECT_THROW(store->insert_connection("x", ConnectionConfig::parse(R"({"type":"Nope","options":{}})")),
               StoreError);
  EXPECT_TRUE(store->list_connections().empty());
}

}  // namespace
}  // namespace qx::shell
