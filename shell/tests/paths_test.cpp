// The shell's writes of a file the user named, against real files.
#include "shell/paths.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "testing/file_size_limit.h"
#include "testing/temp_folder.h"

namespace qx::shell {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The bytes replace the file whole or not at all: a write that fails half way (the file size limit stands
// for a full disk) leaves the file that was there, and no temporary file beside it.
TEST(WriteFile, ReplacesTheFileWholeOrNotAtAll) {
  test_support::TempFolder folder("qx-shell-write");
  const auto target = folder.path() / "connections.json";
  std::ofstream(target) << "the previous list";

  std::optional<std::string> error;
  {
    test_support::FileSizeLimit full_disk(65536);
    error = write_file(target, std::string(200000, 'x'));
  }
  EXPECT_EQ(error, "Could not write " + target.string() + ": File too large (the old file was kept)");
  EXPECT_EQ(contents(target), "the previous list");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

  EXPECT_EQ(write_file(target, "[]"), std::nullopt);
  EXPECT_EQ(contents(target), "[]");
  // A new file is private (a replaced one keeps its mode: replaced_files_test.cpp).
  const auto fresh = folder.path() / "fresh.json";
  EXPECT_EQ(write_file(fresh, "[]"), std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto missing = folder.path() / "missing" / "x.json";
  EXPECT_EQ(write_file(missing, "[]"), "Could not write " + missing.string() + ": No such file or directory");
}

}  // namespace
}  // namespace qx::shell
