// The preview and the export of generated rows: what the page sees, what the file holds (run by SQLite
// itself), and what is refused before any file is touched.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/testing/harness.h"
#include "testing/file_size_limit.h"

namespace qx::commands {
namespace {

using testing::Harness;

// Sends JSON options to the preview and export commands and checks the SQL that comes back or
// lands in a file. The options helper builds the request: by default an id column of random
// integers from 1 to 9 and a who column that is always O'Brien, so row counts and quoting can be
// predicted although the ids vary. The export tests then read the file back, and one of them
// executes it in an in-memory SQLite database. The refusal tests place a file with known content
// first and check that it survives.
std::string options(
    std::uint64_t count,
    const std::string& columns =
        R"([{"name":"id","values":[{"type":"RandomInteger","options":{"min":1,"max":9}}]},)"
        R"({"name":"who","values":[{"type":"Custom","options":{"value":"O'Brien","raw":false}}]}])") {
  return R"({"entry":"people","columns":)" + columns + R"(,"count":)" + std::to_string(count) + "}";
}

// Returns the bytes unchanged, so comparisons are exact. For an empty file the stream insertion
// sets a failure flag on s, but str() still gives the empty string that the count 0 check expects.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(BatchInsertCommands, PreviewShowsAtMostTenRowsUnderItsHeading) {
  Harness h;
  for (auto [count, rows] : {std::pair{0, 0}, std::pair{3, 3}, std::pair{250, 10}}) {
    // The answer is itself a JSON string, so it is parsed to turn escaped newlines and quotes back
    // into plain text before any counting.
    auto text =
        nlohmann::json::parse(h.ok("sql_batch_insert_preview", R"({"options":)" + options(count) + "}"))
            .get<std::string>();
    if (count == 0) {
      EXPECT_EQ(text, "-- Example\n");
      continue;
    }
    EXPECT_TRUE(text.starts_with("-- Example\nINSERT INTO people (id, who)\nVALUES\n(")) << text;
    // The heading, the INSERT line and VALUES end in three newlines, and the rows add one between
    // each pair, which gives 3 + (rows - 1). Three rows make 5 and the capped ten make 12.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + rows) << text;
    // The value is not raw, so it is written as a string literal with its quote doubled. The text
    // ends at the semicolon, without a final newline.
    EXPECT_TRUE(text.ends_with(", 'O''Brien');")) << text;
  }
  EXPECT_EQ(h.error("sql_batch_insert_preview", R"({"options":{"entry":"t","count":1}})"),
            "invalid args `options` for command `sql_batch_insert_preview`: missing field `columns`");
}

TEST(BatchInsertCommands, ExportWritesOneStatementThatSqliteRuns) {
  Harness h;
  const auto path = (h.folder.path() / "rows.sql").string();
  // Dumping the path as JSON adds its quotes and escapes, so any folder name fits into the
  // request.
  ASSERT_EQ(h.ok("sql_export_batch_insert",
                 R"({"path":)" + nlohmann::json(path).dump() + R"(,"options":)" + options(25000) + "}"),
            "null");
  const auto text = read_file(path);
  EXPECT_TRUE(text.starts_with("INSERT INTO people (id, who)\nVALUES\n(")) << text.substr(0, 80);
  EXPECT_TRUE(text.ends_with(");"));

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE people (id INTEGER, who TEXT)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_stmt* st = nullptr;
  // One result row checks everything: the row count, that all ids lie within 1 to 9, and that who
  // has a single value, since its minimum equals its maximum only then.
  sqlite3_prepare_v2(db, "SELECT count(*), min(id) >= 1 AND max(id) <= 9, min(who) = max(who) FROM people",
                     -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 25000);
  EXPECT_EQ(sqlite3_column_int(st, 1), 1);
  EXPECT_EQ(sqlite3_column_int(st, 2), 1);
  sqlite3_finalize(st);
  sqlite3_close(db);

  // A count of 0 leaves an empty file, not a statement without rows.
  ASSERT_EQ(h.ok("sql_export_batch_insert",
                 R"({"path":)" + nlohmann::json(path).dump() + R"(,"options":)" + options(0) + "}"),
            "null");
  // The path still held the 25,000 rows from before, so this also shows that an export replaces
  // old content.
  EXPECT_EQ(read_file(path), "");
}

TEST(BatchInsertCommands, ExportRefusalsLeaveTheFileAlone) {
  Harness h;
  const auto path = (h.folder.path() / "keep.sql").string();
  std::ofstream(path) << "kept";
  // The minimum 5 lies above the maximum 1, so no value can be generated and the options are
  // refused.
  const std::string bad = R"([{"name":"n","values":[{"type":"RandomInteger","options":{"min":5,"max":1}}]}])";
  EXPECT_EQ(h.error("sql_export_batch_insert",
                    R"({"path":)" + nlohmann::json(path).dump() + R"(,"options":)" + options(10, bad) + "}"),
            "Column `n`: the minimum 5 is greater than the maximum 1");
  EXPECT_EQ(read_file(path), "kept");
  const auto folder = h.folder.path().string();
  EXPECT_EQ(h.error("sql_export_batch_insert",
                    R"({"path":)" + nlohmann::json(folder).dump() + R"(,"options":)" + options(1) + "}"),
            "Could not write " + folder + ": Is a directory");
}

// The rows go to a file beside the chosen one, which takes its name only once all are written: a write that
// fails half way (the file size limit stands for a full disk) leaves an existing file as it was.
TEST(BatchInsertCommands, AnExportThatFailsHalfWayLeavesTheFileItWouldReplace) {
  Harness h;
  const auto path = (h.folder.path() / "keep.sql").string();
  std::ofstream(path) << "kept";
  std::string error;
  {
    // A row such as (1, 'O''Brien') takes about 17 bytes with its separator, so 25,000 rows need
    // some 425,000 bytes and hit the limit of 65,536 part way. The inner scope ends the limit's
    // lifetime before the checks run.
    test_support::FileSizeLimit full_disk(65536);
    error = h.error("sql_export_batch_insert",
                    R"({"path":)" + nlohmann::json(path).dump() + R"(,"options":)" + options(25000) + "}");
  }
  EXPECT_EQ(error, "Could not write " + path + ": File too large (the old file was kept)");
  EXPECT_EQ(read_file(path), "kept");
  std::vector<std::string> names;
  // Temporary .part files are listed along with .sql files, so one left behind by the failed
  // export would appear as a second name.
  for (const auto& entry : std::filesystem::directory_iterator(h.folder.path()))
    if (entry.path().extension() == ".part" || entry.path().extension() == ".sql")
      names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"keep.sql"});
}

}  // namespace
}  // namespace qx::commands
