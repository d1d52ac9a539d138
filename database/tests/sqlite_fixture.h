/*
 * Gives a test a randomly named directory under the system's temp folder and deletes it, contents
 * included, when the object goes away.
 */
#pragma once
// A fresh folder per test for real SQLite files.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "database/tests/error_text.h"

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
    // With ec, file errors are ignored instead of thrown out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  // Only builds the path; the file itself is not created.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace qx::db::testing
