/*
 * Tests the saved window geometry at three levels: the binary records, the conversion from
 * physical to logical pixels, and the manager that loads, changes and writes the file. Encoding
 * and decoding work on strings, so their cases need no disk. The manager's tests use a scratch
 * folder; its updates stay in memory until a sync, while forgetting a saved entry writes by
 * itself.
 */
#include "shell/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "testing/temp_folder.h"

namespace qx::shell {
namespace {

namespace fs = std::filesystem;

// Takes ints so that values above 127, such as 0xFF, can be listed without a narrowing error.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// "settings", 720 x 460 at (100, -20): the 26-byte record.
const std::string kSettingsRecord =
    bytes({0x08, 0x00}) + "settings" +
    bytes({0xD0, 0x02, 0x00, 0x00, 0xCC, 0x01, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0xEC, 0xFF, 0xFF, 0xFF});

// A record is a 16-bit label length, the label, then width, height, x and y at 4 bytes each, all
// little-endian: 2 + 8 + 16 = 26. 720 is 0x02D0, stored as D0 02 00 00; -20 is stored as EC FF FF
// FF.
TEST(WindowStateFormat, EncodesTheSettingsExampleByteForByte) {
  EXPECT_EQ(encode_window_state({{"settings", {720, 460, 100, -20}}}), kSettingsRecord);
  EXPECT_EQ(kSettingsRecord.size(), 26u);
}

TEST(WindowStateFormat, WritesZeroSizesAsTenKeepsEmptyLabelsAndSkipsOverlongOnes) {
  const std::string empty_label = bytes({0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
  EXPECT_EQ(encode_window_state({{"", {0, 0, -1, 0}}}), empty_label);
  // The length field has 16 bits, so 65535 is the longest label that fits. One byte more drops
  // that record and keeps the others.
  EXPECT_EQ(encode_window_state({{std::string(65536, 'x'), {1, 1, 1, 1}}, {"", {0, 0, -1, 0}}}), empty_label);
  EXPECT_EQ(encode_window_state({{std::string(65535, 'x'), {1, 1, 1, 1}}}).size(), 65535u + 18u);
}

TEST(WindowStateFormat, DecodesFilesAsTheLoaderMust) {
  const std::string second =
      bytes({0x01, 0x00}) + "c" + bytes({0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0});
  struct Case {
    const char* name;
    std::string file;
    WindowStateMap expected;
  };
  // Damage anywhere empties the whole result, even when a good record stands before or after it. A
  // single spare byte is too short for a length and is ignored, but two zero bytes read as an
  // empty label whose numbers are missing.
  const std::vector<Case> cases = {
      {"empty file", "", {}},
      {"one byte", bytes({0x08}), {}},
      {"the example", kSettingsRecord, {{"settings", {720, 460, 100, -20}}}},
      {"one spare byte is ignored", kSettingsRecord + bytes({0x07}), {{"settings", {720, 460, 100, -20}}}},
      {"two spare zero bytes start a cut record", kSettingsRecord + bytes({0, 0}), {}},
      {"record cut after its label", kSettingsRecord + second.substr(0, 3), {}},
      {"record cut inside its numbers", kSettingsRecord + second.substr(0, 12), {}},
      {"label shorter than its length", kSettingsRecord + bytes({0x09, 0x00}) + "abc", {}},
      {"label not UTF-8", bytes({0x02, 0x00, 0xC3, 0x28}) + std::string(16, '\1') + kSettingsRecord, {}},
      {"zero sizes read as ten", second, {{"c", {10, 10, 5, 6}}}},
      {"a repeated label keeps the later values",
       kSettingsRecord + encode_window_state({{"settings", {1, 2, 3, 4}}}),
       {{"settings", {1, 2, 3, 4}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_window_state(c.file), c.expected) << c.name;
}

TEST(WindowStateFormat, MeasuresHalfAwayFromZeroAndSaturates) {
  // 1801 / 2 = 900.5 becomes 901, and -3 / 2 = -1.5 becomes -2. At scale 0.5 the values double, so
  // 4,000,000,000 passes the 32-bit limit and is clamped to it.
  EXPECT_EQ(logical_geometry(2.0, 1801, 1201, -3, 5), (WindowState{901, 601, -2, 3}));
  EXPECT_EQ(logical_geometry(1.0, 900, 600, 0, 0), (WindowState{900, 600, 0, 0}));
  EXPECT_EQ(logical_geometry(0.5, 4'000'000'000u, 1, INT32_MIN, INT32_MAX),
            (WindowState{UINT32_MAX, 2, INT32_MIN, INT32_MAX}));
}

class WindowStateStore : public ::testing::Test {
 protected:
  std::string file() const {
    std::ifstream in(folder_ / "app" / ".window-state", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  test_support::TempFolder scratch_;
  fs::path folder_ = scratch_.path();
};

TEST_F(WindowStateStore, CreatesAPrivateFolderAndSyncsThroughARename) {
  auto manager = WindowStateManager::load(folder_ / "app");
  struct stat info {};
  ASSERT_EQ(::stat((folder_ / "app").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(manager->lookup("settings"));
  // A sync returns the error text, so no value means success.
  EXPECT_FALSE(manager->sync());
  EXPECT_EQ(file(), "");  // an empty map gives an empty file
  manager->update("settings", {720, 460, 100, -20});
  EXPECT_FALSE(manager->sync());
  EXPECT_EQ(file(), kSettingsRecord);
  EXPECT_FALSE(fs::exists(folder_ / "app" / ".window-state.tmp"));
  EXPECT_EQ(WindowStateManager::load(folder_ / "app")->lookup("settings"), (WindowState{720, 460, 100, -20}));
}

TEST_F(WindowStateStore, ForgetRewritesOnlyWhenAnEntryWentAway) {
  auto manager = WindowStateManager::load(folder_ / "app");
  manager->update("a", {1, 1, 1, 1});
  manager->update("b", {2, 2, 2, 2});
  manager->sync();
  // With the file removed, its presence afterwards shows whether a forget wrote it.
  fs::remove(folder_ / "app" / ".window-state");
  manager->forget("never-saved");
  EXPECT_TRUE(manager->is_forgotten("never-saved"));
  EXPECT_FALSE(fs::exists(folder_ / "app" / ".window-state"));  // not rewritten
  manager->forget("a");
  EXPECT_EQ(file(), encode_window_state({{"b", {2, 2, 2, 2}}}));
  EXPECT_FALSE(manager->lookup("a"));
}

TEST_F(WindowStateStore, AFailedSyncKeepsTheOldFileAndTheMap) {
  auto manager = WindowStateManager::load(folder_ / "app");
  manager->update("settings", {720, 460, 100, -20});
  ASSERT_FALSE(manager->sync());
  manager->update("connections", {660, 440, 0, 0});
  // A folder where the temporary file must go makes every write fail, also for root.
  fs::create_directories(folder_ / "app" / ".window-state.tmp");
  const auto error = manager->sync();
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("WindowStateManager: sync error: "));
  // The failure comes before the rename, so the last good file is untouched, and the map keeps the
  // new entry for a later sync.
  EXPECT_EQ(file(), kSettingsRecord);
  EXPECT_TRUE(manager->lookup("connections"));
}

TEST_F(WindowStateStore, ADamagedFileLoadsEmptyAndStaysUntilTheNextSync) {
  fs::create_directories(folder_ / "app");
  // The two extra bytes begin a cut record, so the valid one before them is lost too. Loading only
  // reads, so the file keeps its bytes.
  std::ofstream(folder_ / "app" / ".window-state", std::ios::binary) << kSettingsRecord << bytes({0, 0});
  auto manager = WindowStateManager::load(folder_ / "app");
  EXPECT_FALSE(manager->lookup("settings"));
  EXPECT_EQ(file(), kSettingsRecord + bytes({0, 0}));
}

}  // namespace
}  // namespace qx::shell
