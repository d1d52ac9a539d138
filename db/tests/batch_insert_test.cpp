// The batch insert's dispatch on real SQLite files, and the concurrent runner of the HTTP engines' arms
// against runs that only wait.

#include "db/batch_insert/batch_insert.h"

#include <gtest/gtest.h>

#include <asio/experimental/as_tuple.hpp>
#include <atomic>
#include <thread>

#include "db/dispatch.h"
#include "db/result_names.h"
#include "db/sqlite/connection.h"
#include "db/testing/error_text.h"
#include "result/error.h"
#include "testing/temp_folder.h"

namespace qx::db {
namespace {

using testdata::InsertColumn;

// Returns a source that produces the INSERT texts for `count` rows of `table`.
InsertStatementChunks chunks(std::vector<InsertColumn> columns, std::uint64_t count,
                             std::string table = "t") {
  return InsertStatementChunks(testdata::split_insert_columns(std::move(table), std::move(columns)), count);
}

// The name column has two generators, one of them Null, so the inserted rows may hold NULL names.
std::vector<InsertColumn> id_and_name() {
  return {{"id", {testdata::RandomInteger{1, 1000000}}},
          {"name", {testdata::RandomText{1, 8}, testdata::Null{}}}};
}

class BatchInsert : public ::testing::Test {
 protected:
  // The script goes through database_execute(), so it must be a single statement that returns no
  // rows.
  DatabaseConnection open(std::string script) {
    DatabaseConnection c(rt.block_on(sqlite_open(rt, dir.file("a.db"), false, std::nullopt)));
    rt.block_on(database_execute(c, std::move(script)));
    return c;
  }
  std::int64_t count(const DatabaseConnection& c, std::string sql = "SELECT count(*) FROM t") {
    return std::get<std::int64_t>(rt.block_on(database_select(c, std::move(sql))).at(0).at(0).v);
  }

  Runtime rt{2, 2};
  test_support::TempFolder dir;
};

TEST_F(BatchInsert, SqliteInsertsEveryRowInStatementsOfAHundred) {
  auto c = open("CREATE TABLE t (id INTEGER, name TEXT)");
  rt.block_on(database_batch_insert(chunks(id_and_name(), 250), c));
  EXPECT_EQ(count(c), 250);
  // No rows, one row and exactly a hundred are the edges of a statement: they add 101, so 250
  // becomes 351.
  for (std::uint64_t n : {0, 1, 100}) rt.block_on(database_batch_insert(chunks(id_and_name(), n), c));
  EXPECT_EQ(count(c), 351);
}

TEST_F(BatchInsert, SqliteFailureKeepsEarlierStatementsAndReportsTheEngine) {
  auto c = open("CREATE TABLE t (id INTEGER, name TEXT)");
  // The trigger runs for each row and refuses the 201st. With a hundred rows to a statement that
  // is the first row of the third one; ABORT undoes that statement alone, so the two before it
  // keep their 200 rows. A limit that is not a multiple of a hundred would leave fewer rows than
  // the limit.
  rt.block_on(database_execute(c,
                               "CREATE TRIGGER full BEFORE INSERT ON t WHEN (SELECT count(*) FROM t) >= 200 "
                               "BEGIN SELECT RAISE(ABORT, 'the table is full'); END"));
  EXPECT_EQ(testing::error_text(rt, database_batch_insert(chunks(id_and_name(), 1000), c)),
            "the table is full");
  EXPECT_EQ(count(c), 200);
  // The connection is left usable, outside any transaction.
  rt.block_on(database_execute(c, "DROP TRIGGER full"));
  rt.block_on(database_batch_insert(chunks(id_and_name(), 5), c));
  EXPECT_EQ(count(c), 205);
}

// SQLite refuses a BEGIN inside a transaction, so the insert would fail here if it opened its own.
// The count of 0 after ROLLBACK shows that it did not commit either.
TEST_F(BatchInsert, SqliteInsideTheUsersTransactionJustRuns) {
  auto c = open("CREATE TABLE t (id INTEGER, name TEXT)");
  rt.block_on(database_execute(c, "BEGIN"));
  rt.block_on(database_batch_insert(chunks(id_and_name(), 150), c));
  EXPECT_EQ(count(c), 150);
  rt.block_on(database_execute(c, "ROLLBACK"));
  EXPECT_EQ(count(c), 0);
}

TEST_F(BatchInsert, RefusalsComeBeforeAnyRow) {
  auto c = open("CREATE TABLE t (id INTEGER, name TEXT)");
  auto readonly = c;
  readonly.set_readonly(true);
  EXPECT_EQ(testing::error_text(rt, database_batch_insert(chunks(id_and_name(), 10), readonly)),
            "Error: The current connection is 'Read-only' mode");
  EXPECT_EQ(count(c), 0);

  // The connection pointer is null, so the refusal has to come from the kind alone, before the
  // connection is used.
  DatabaseConnection kv(std::shared_ptr<KvConnection>{});
  // The same text for both modes and for zero rows shows that the kind is checked before the
  // read-only flag and before the row count.
  for (bool readonly : {false, true}) {
    kv.set_readonly(readonly);
    for (std::uint64_t n : {0, 10})
      EXPECT_EQ(testing::error_text(rt, database_batch_insert(chunks(id_and_name(), n), kv)),
                "Invalid database type, NOTE: this error should not occur");
  }
}

// A backslash is an ordinary character in SQLite text, while a quote is written twice. Doubling
// the backslash as well would store two and the count would be 0.
TEST_F(BatchInsert, CustomTextsReachSqliteExactly) {
  auto c = open("CREATE TABLE t (a TEXT, b TEXT)");
  rt.block_on(database_batch_insert(
      chunks({{"a", {testdata::Custom{R"(C:\)", false}}}, {"b", {testdata::Custom{"O'Brien", false}}}}, 3),
      c));
  EXPECT_EQ(count(c, R"(SELECT count(*) FROM t WHERE a = 'C:\' AND b = 'O''Brien')"), 3);
}

// ---- run_chunks_concurrently ----

struct Probe {
  // The counters are atomic because the test thread reads them while runs may still be changing
  // them.
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  std::atomic<int> started = 0;
  std::atomic<int> finished = 0;
  std::atomic<int> abandoned = 0;
};

// A run that waits on a timer (`wait`), failing after 1 ms when its statement is number `fail_at` (counting
// from 1).
ChunkStarter waiting_runs(Probe& p, std::chrono::milliseconds wait, int fail_at = 0) {
  // The statement text is ignored; a run is known by the order in which it started.
  return [&p, wait, fail_at](std::string) -> asio::awaitable<void> {
    const int number = ++p.started;
    p.most = std::max(p.most.load(), ++p.running);
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             number == fail_at ? std::chrono::milliseconds(1) : wait);
    // as_tuple returns a cancelled wait as an error code instead of throwing, so `running` goes
    // down on both ways out.
    auto [ec] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    --p.running;
    if (ec) {
      ++p.abandoned;
      // Cancellation is counted as abandoned and then passed on as an exception.
      throw asio::system_error(ec);
    }
    ++p.finished;
    // The failing run also counts as finished. Numbers start at 1, so the default `fail_at` of 0
    // matches no run.
    if (number == fail_at)
      throw DatabaseError(DatabaseErrorKind::ClickHouse, "statement " + std::to_string(number));
  };
}

TEST(RunChunksConcurrently, KeepsTheLimitInFlightUntilEveryChunkRan) {
  Runtime rt{4, 1};
  for (std::size_t limit : {kConcurrentChunkRuns, kD1ConcurrentChunkRuns}) {
    Probe p;
    // Exactly 250 chunks, which has to be at least as many as each limit for the peak to reach it.
    auto source = chunks({{"a", {testdata::Null{}}}}, 250 * kBatchInsertChunkRows);
    rt.block_on(run_chunks_concurrently(source, limit, waiting_runs(p, std::chrono::milliseconds(5))));
    // Checks both sides: a higher peak would break the limit, a lower one would mean that slots
    // stayed idle.
    EXPECT_EQ(p.most, static_cast<int>(limit));
    EXPECT_EQ(p.finished, 250);
    EXPECT_TRUE(source.exhausted());
  }
  // With no chunks the runner must return without starting a run or waiting for one.
  Probe none;
  auto empty = chunks({{"a", {testdata::Null{}}}}, 0);
  rt.block_on(run_chunks_concurrently(empty, 100, waiting_runs(none, std::chrono::milliseconds(5))));
  EXPECT_EQ(none.started, 0);
}

TEST(RunChunksConcurrently, TheFirstFailureEndsTheBatchAndAbandonsTheRest) {
  Runtime rt{4, 1};
  Probe p;
  // The third run fails after 1 ms while the others wait 20 s, so no slot comes free before the
  // failure. That makes the counts exact: 100 started, one failed, 99 left to cancel.
  auto source = chunks({{"a", {testdata::Null{}}}}, 250 * kBatchInsertChunkRows);
  EXPECT_EQ(testing::error_text(
                rt, run_chunks_concurrently(source, 100, waiting_runs(p, std::chrono::seconds(20), 3))),
            "statement 3");
  // 150 of the 250 chunks are still unread.
  EXPECT_FALSE(source.exhausted());
  EXPECT_EQ(p.started, 100);  // nothing more was generated after the failure
  // The other 99 runs were cancelled, not awaited to the end of their 20 s.
  for (int i = 0; i < 400 && p.abandoned < 99; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(p.abandoned, 99);
  // Each started run has left through one of the two ways out.
  EXPECT_EQ(p.running, 0);
}

}  // namespace
}  // namespace qx::db
