/*
 * Exercises saved queries and their run history: listing, copying, editing, deleting, importing,
 * exporting and concurrent inserts. Most tests send store operations through run() on one client,
 * and use raw SQL on the same database file to set times, add triggers or count rows behind the
 * store's back. Lists are ordered by creation time, so tests that depend on the order write
 * created_at themselves instead of relying on how far apart the clock puts two inserts.
 * import_name and history_offset are also called directly, as plain functions.
 */
#include "store/queries.h"

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "store/history.h"
#include "store_fixture.h"
#include "testing/file_size_limit.h"

namespace qx::store::testing {
namespace {

class Queries : public StoreTest {
 protected:
  std::vector<std::string> names(const std::string& cid) {
    std::vector<std::string> out;
    for (const auto& item : run(query_list(client_, cid))) out.push_back(item.name);
    return out;
  }
  // Gives a query a fixed place in the newest-first list. The qid is pasted into the SQL text, so
  // it must hold no single quote.
  void set_created(const std::string& qid, int at) {
    raw_exec(db_path(), "UPDATE query SET created_at = " + std::to_string(at) + " WHERE qid = '" + qid + "'");
  }
  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(Queries, ListIsNewestFirstAndDuplicatesAreNamedCopy) {
  EXPECT_EQ(write_query_list(run(query_list(client_, "c1"))), "[]");
  std::string a = run(insert_query(client_, "c1", "A", "select 1"));
  set_created(a, 100);
  std::string b = run(insert_query(client_, "c1", "B", "select 2"));
  set_created(b, 200);
  // A query of another connection, which must not show up in the c1 lists below.
  run(insert_query(client_, "c2", "other", "select 3"));
  EXPECT_EQ(names("c1"), (std::vector<std::string>{"B", "A"}));

  run(duplicate_query(client_, a));
  auto items = run(query_list(client_, "c1"));
  ASSERT_EQ(items.size(), 3u);
  // The copy gets its own creation time from the clock, far above 100 and 200, so it comes first
  // although its source is the oldest.
  EXPECT_EQ(items[0].name, "A Copy");
  EXPECT_EQ(run(select_query_content(client_, items[0].qid)), "select 1");
  run(duplicate_query(client_, items[0].qid));
  // The suffix is added to whatever the source is called, so a copy of a copy carries it twice.
  EXPECT_EQ(names("c1")[0], "A Copy Copy");

  // Editing keeps the creation time, and so the place in the list.
  run(rename_query(client_, a, "A2"));
  run(update_query(client_, a, "select 10"));
  EXPECT_EQ(names("c1").back(), "A2");
  EXPECT_EQ(run(select_query_content(client_, a)), "select 10");
  // The writer is called on a literal item to show that a quote inside a name is escaped.
  EXPECT_EQ(write_query_list({{"q", "n\"1"}}), R"([{"qid":"q","name":"n\"1"}])");
}

// Changes to a qid that matches no row succeed silently, while calls that must return or write its
// content fail.
TEST_F(Queries, UnknownQidsChangeNothingOrAnswerNoRows) {
  run(duplicate_query(client_, "none"));
  run(update_query(client_, "none", "x"));
  run(rename_query(client_, "none", "x"));
  run(delete_query(client_, "none"));
  EXPECT_EQ(raw_count(db_path(), "query"), 0);
  EXPECT_STORE_ERROR(run(select_query_content(client_, "none")),
                     "Local data database: Query returned no rows");
  const auto target = folder_.path() / "never.sql";
  EXPECT_STORE_ERROR(run(export_query(client_, "none", target.string())),
                     "Local data database: Query returned no rows");
  // The lookup fails before a file is made, so a failed export leaves no empty target behind.
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(Queries, DeleteTakesItsHistoryAndOnlyItsHistory) {
  std::string a = run(insert_query(client_, "c1", "A", "select 1"));
  std::string b = run(insert_query(client_, "c1", "B", "select 2"));
  run(create_query_history(client_, "c1", a, "select 1", std::nullopt));
  run(create_query_history(client_, "c1", b, "select 2", std::nullopt));
  run(delete_query(client_, a));
  EXPECT_EQ(names("c1"), (std::vector<std::string>{"B"}));
  EXPECT_TRUE(run(query_history_list(client_, a, 1, 10)).empty());
  EXPECT_EQ(run(query_history_list(client_, b, 1, 10)).size(), 1u);
}

TEST_F(Queries, DeleteIsOneTransaction) {
  std::string a = run(insert_query(client_, "c1", "A", "select 1"));
  run(create_query_history(client_, "c1", a, "select 1", std::nullopt));
  // The trigger aborts only the delete on query. Had the history row been deleted in an earlier
  // transaction of its own, it would stay gone; within one transaction the rollback brings it
  // back.
  raw_exec(db_path(),
           "CREATE TRIGGER refuse BEFORE DELETE ON query BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_STORE_ERROR(run(delete_query(client_, a)), "Local data database: refused");
  EXPECT_EQ(run(query_history_list(client_, a, 1, 10)).size(), 1u);
}

TEST_F(Queries, ImportNamesTheQueryAfterTheFileAndExportTruncates) {
  const auto dir = folder_.path() / "sql";
  std::filesystem::create_directory(dir);
  std::ofstream(dir / "report.sql") << "select 'é'";
  run(import_query(client_, "c1", (dir / "report.sql").string()));
  auto items = run(query_list(client_, "c1"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "report.sql");
  EXPECT_EQ(run(select_query_content(client_, items[0].qid)), "select 'é'");

  // The old file is 100 bytes and the exported text 11 in UTF-8, so an overwrite without
  // truncation would leave a tail of x characters.
  std::ofstream(dir / "out.sql") << std::string(100, 'x');
  run(export_query(client_, items[0].qid, (dir / "out.sql").string()));
  EXPECT_EQ(read_file(dir / "out.sql"), "select 'é'");
}

// The text goes to a file beside the chosen one, which it replaces only once whole: a write that fails (the
// file size limit stands for a full disk) leaves an existing file as it was.
TEST_F(Queries, AnExportThatFailsLeavesTheFileItWouldReplace) {
  // The row is stored before the limit is set, so the export is the step that meets it: 200,000
  // bytes cannot fit in 65,536.
  const auto qid = run(insert_query(client_, "c1", "big", std::string(200000, 'x')));
  const auto target = folder_.path() / "out.sql";
  std::ofstream(target) << "kept";
  std::string error;
  try {
    // The limit object is local to the try block, so it is destroyed before the handler and the
    // checks below run.
    test_support::FileSizeLimit full_disk(65536);
    run(export_query(client_, qid, target.string()));
  } catch (const StoreError& e) {
    error = e.what();
  }
  // If the export did not throw, error would still be empty and this comparison would fail, so no
  // separate check is needed.
  EXPECT_EQ(error,
            "Local data IO: Could not write " + target.string() + ": File too large (the old file was kept)");
  EXPECT_EQ(read_file(target), "kept");
  // The partly written neighbour file has to be removed as well, not only kept from replacing the
  // target.
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

TEST_F(Queries, ImportRefusesUnreadableAndNonUtf8Files) {
  // The byte 0xff never occurs in valid UTF-8, so the file is readable but its content is refused.
  std::ofstream(folder_.path() / "bad.sql") << "select '\xff'";
  EXPECT_STORE_ERROR(run(import_query(client_, "c1", (folder_.path() / "bad.sql").string())),
                     "Local data IO: stream did not contain valid UTF-8");
  // A directory can be named as a path but not read as a file; Linux reports this as error 21, and
  // a missing file as error 2.
  EXPECT_STORE_ERROR(run(import_query(client_, "c1", "/")), "Local data IO: Is a directory (os error 21)");
  EXPECT_STORE_ERROR(run(import_query(client_, "c1", (folder_.path() / "missing.sql").string())),
                     "Local data IO: No such file or directory (os error 2)");
  // Has to stay ahead of the next check, which inserts a query of its own as an argument to the
  // export.
  EXPECT_EQ(raw_count(db_path(), "query"), 0);
  EXPECT_STORE_ERROR(run(export_query(client_, run(insert_query(client_, "c1", "q", "x")),
                                      (folder_.path() / "no" / "dir.sql").string())),
                     "Local data IO: Could not write " + (folder_.path() / "no" / "dir.sql").string() +
                         ": No such file or directory");
}

TEST_F(Queries, ConcurrentCommandsTakeTurnsOnTheOneConnection) {
  // The connection has no mutex of its own: every use must go through the store lock.
  constexpr int kTasks = 40;
  std::promise<void> all_done;
  std::atomic<int> left{kTasks};
  std::atomic<int> failures{0};
  for (int i = 0; i < kTasks; ++i) {
    // The callbacks hold references to the counters and the promise, so the test must wait for the
    // last of them before these locals go away.
    runtime_.spawn(insert_query(client_, "c1", "q" + std::to_string(i), "select 1"),
                   [&](std::exception_ptr error, std::string) {
                     // The failure is counted before left goes down. The callback that reaches
                     // zero therefore releases the waiting test only after every failure has been
                     // recorded, and exactly one callback sees zero.
                     if (error) ++failures;
                     if (--left == 0) all_done.set_value();
                   });
  }
  all_done.get_future().wait();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(run(query_list(client_, "c1")).size(), std::size_t{kTasks});
}

// Trailing slashes and a final "." are skipped, while a path that is empty, is only the root or
// ends in ".." gets the fallback name. A byte that is not UTF-8 becomes the replacement character,
// the bytes ef bf bd.
TEST(ImportName, TakesTheLastNormalComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"/x/y/q1.sql", "q1.sql"},
      {"/a/b/", "b"},
      {"/a/b/.", "b"},
      {"rel.sql", "rel.sql"},
      {"/", "Unknown file name"},
      {"", "Unknown file name"},
      {"/a/..", "Unknown file name"},
      {"/a/\xff.sql", "\xef\xbf\xbd.sql"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(import_name(path), name) << path;
}

class History : public StoreTest {};

TEST_F(History, PagesNewestFirstWithSixtyFourBitOffsets) {
  for (int i = 0; i < 25; ++i)
    run(create_query_history(client_, "c1", "q1", "select " + std::to_string(i), std::nullopt));
  // "select " has seven characters and substr counts from 1, so position 8 starts the number:
  // "select 24" gets time 24. The order is then known even if all rows were inserted in the same
  // instant.
  raw_exec(db_path(), "UPDATE history SET created_at = CAST(substr(content, 8) AS INTEGER)");
  auto contents = [&](int page, int limit) {
    std::vector<std::string> out;
    for (const auto& item : run(query_history_list(client_, "q1", page, limit))) out.push_back(item.content);
    return out;
  };
  EXPECT_EQ(contents(1, 10).front(), "select 24");
  EXPECT_EQ(contents(1, 10).size(), 10u);
  // Page 3 starts at offset 20, which leaves 5 of the 25 rows; page 4 starts at 30 and is empty.
  EXPECT_EQ(contents(3, 10),
            (std::vector<std::string>{"select 4", "select 3", "select 2", "select 1", "select 0"}));
  EXPECT_TRUE(contents(4, 10).empty());
  // Page 0 shows the same rows as page 1, and a negative limit means no limit in SQLite, so all 25
  // rows come back.
  EXPECT_EQ(contents(0, 10), contents(1, 10));
  EXPECT_EQ(contents(1, -1).size(), 25u);
  // (page - 1) * limit wraps to 0 in 32 bits for these; the real offset is far past the end.
  EXPECT_EQ(history_offset(65537, 65536), std::int64_t{65536} * 65536);
  EXPECT_TRUE(contents(65537, 65536).empty());
}

TEST_F(History, ErrorTextIsKeptAndClearingIsPerQuery) {
  run(create_query_history(client_, "c1", "q1", "select 1", std::nullopt));
  run(create_query_history(client_, "c1", "q1", "select x", std::string("no such column: x")));
  // An empty error text is not the same as no error: it must come back as an empty string, not as
  // nullopt.
  run(create_query_history(client_, "c1", "q1", "select y", std::string()));
  run(create_query_history(client_, "c1", "q2", "select 2", std::nullopt));
  // Rows get times 1 to 4 in the order of insertion, so q1 lists its third, second and first
  // entry, and the JSON below can name exact times.
  raw_exec(db_path(), "UPDATE history SET created_at = rowid");
  auto items = run(query_history_list(client_, "q1", 1, 10));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].error, std::string());
  EXPECT_EQ(items[1].error, std::string("no such column: x"));
  EXPECT_EQ(items[2].error, std::nullopt);
  const std::string json = write_history_list({items[1], items[2]});
  EXPECT_EQ(json, R"([{"hid":")" + items[1].hid +
                      R"(","content":"select x","error":"no such column: x","createdAt":2},)" +
                      R"({"hid":")" + items[2].hid +
                      R"(","content":"select 1","error":null,"createdAt":1}])");

  run(clear_query_history(client_, "q1"));
  // Clearing a query without history is no error, and q2 keeps its entry.
  run(clear_query_history(client_, "none"));
  EXPECT_TRUE(run(query_history_list(client_, "q1", 1, 10)).empty());
  EXPECT_EQ(run(query_history_list(client_, "q2", 1, 10)).size(), 1u);
}

}  // namespace
}  // namespace qx::store::testing
