/*
 * Gives store tests a client on a temporary folder, plus direct access to the database file
 * beneath it. StoreTest opens the store and run() blocks until a coroutine finishes, while the raw
 * helpers each open a short-lived SQLite connection of their own, so a test can inspect or alter
 * rows without the store's code in between.
 */
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "store/client.h"
#include "testing/temp_folder.h"

namespace qx::store::testing {

using test_support::TempFolder;

// Runs statements on data.db through a second connection, as another tool editing the file would.
inline void raw_exec(const std::filesystem::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  // ASSERT_EQ returns from this function only, which is why it must return void; the calling test
  // carries on.
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  // Waits up to 5 seconds for a lock, as the client under test may hold the same file.
  sqlite3_busy_timeout(db, 5000);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// The first column of the first row as text, or nothing when there is no row or it is NULL.
inline std::optional<std::string> raw_text(const std::filesystem::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(db_path.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  std::optional<std::string> out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
    // The text belongs to the statement, so it is copied before sqlite3_finalize. Passing the byte
    // count keeps embedded NULs.
    out.emplace(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

inline std::int64_t raw_count(const std::filesystem::path& db_path, const std::string& table) {
  // A failed query, such as one on a missing table, gives -1, while an empty table gives 0.
  return std::stoll(raw_text(db_path, "SELECT COUNT(*) FROM " + table).value_or("-1"));
}

inline unsigned file_mode(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Keeps the permission bits and drops the file type: 0100600 becomes 0600.
  return st.st_mode & 0777;
}

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : client_(open_client_store(runtime_, folder_.path())) {}

  template <class T>
  T run(asio::awaitable<T> task) {
    return runtime_.block_on(std::move(task));
  }

  std::filesystem::path db_path() const { return folder_.path() / "data.db"; }

  // Order matters: client_ is built from the two members above it, and destruction runs in
  // reverse, so the client goes first and the folder last.
  TempFolder folder_;
  Runtime runtime_{2, 2};
  Client client_;
};

// A store error's user-visible text from a failing task.
#define EXPECT_STORE_ERROR(expr, text)           \
  do {                                           \
    try {                                        \
      expr;                                      \
      ADD_FAILURE() << "expected a store error"; \
    } catch (const ::qx::store::StoreError& e) { \
      EXPECT_EQ(std::string(e.what()), text);    \
    }                                            \
  } while (0)

}  // namespace qx::store::testing
