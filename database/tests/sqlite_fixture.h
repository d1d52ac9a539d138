#pragma once
// A fresh folder per test for real SQLite files.

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <random>
#include <string>

namespace qx::db::testing {

class TempDir {
 public:
  TempDir() {
    auto base = std::filesystem::temp_directory_path();
    std::random_device rd;
    path_ = base / ("qx-db-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The display text of what `task` throws, or "(no error)".
template <class Runtime, class Task>
std::string error_text(Runtime& rt, Task task) {
  try {
    rt.block_on(std::move(task));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace qx::db::testing
