// Files written whole or not at all, against real files in a temporary folder.
#include "support/replacing_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "testing/file_size_limit.h"
#include "testing/temp_folder.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ReplacingFile, TakesTheChosenNameOnlyOnCommit) {
  test_support::TempFolder folder("qx-replacing");
  const auto target = folder.file("dump.sql");
  std::ofstream(target) << "the previous file";
  {
    ReplacingFile file(target);
    file.write("new ");
    file.write("bytes");
    EXPECT_EQ(contents(target), "the previous file");
    EXPECT_EQ(names(folder.path()).size(), 2u);
    EXPECT_TRUE(file.temporary().starts_with(target + ".")) << file.temporary();
    EXPECT_TRUE(file.temporary().ends_with(".part")) << file.temporary();
    file.commit();
  }
  EXPECT_EQ(contents(target), "new bytes");
  EXPECT_EQ(names(folder.path()), std::vector<std::string>{"dump.sql"});
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(ReplacingFile, AnythingShortOfACommitLeavesTheFolderAsItWas) {
  test_support::TempFolder folder("qx-replacing");
  const auto target = folder.file("dump.sql");
  std::ofstream(target) << "the previous file";

  { ReplacingFile(target).write("dropped half way"); }
  EXPECT_EQ(contents(target), "the previous file");
  EXPECT_EQ(names(folder.path()), std::vector<std::string>{"dump.sql"});

  {
    ReplacingFile file(target);
    const test_support::FileSizeLimit limit(4096);
    EXPECT_THROW(file.write(std::string(8192, 'x')), std::system_error);
  }
  EXPECT_EQ(contents(target), "the previous file");
  EXPECT_EQ(names(folder.path()), std::vector<std::string>{"dump.sql"});

  // The target's name taken by a folder: the rename fails and the temporary file goes.
  const auto taken = folder.file("taken");
  fs::create_directories(fs::path(taken) / "inside");
  ReplacingFile file(taken);
  file.write("x");
  EXPECT_THROW(file.commit(), std::system_error);
  EXPECT_EQ(names(folder.path()), (std::vector<std::string>{"dump.sql", "taken"}));
}

TEST(ReplacingFile, APlaceThatCannotHoldTheFileFailsAtOnce) {
  test_support::TempFolder folder("qx-replacing");
  std::ofstream(folder.file("plain")) << "x";
  const std::pair<std::string, std::errc> cases[] = {
      {folder.file("missing/dump.sql"), std::errc::no_such_file_or_directory},
      {folder.file("plain/dump.sql"), std::errc::not_a_directory},
  };
  for (const auto& [target, error] : cases) {
    try {
      ReplacingFile file(target);
      ADD_FAILURE() << target;
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::make_error_code(error)) << target;
    }
  }
  EXPECT_EQ(names(folder.path()), std::vector<std::string>{"plain"});
}

}  // namespace
}  // namespace qx
