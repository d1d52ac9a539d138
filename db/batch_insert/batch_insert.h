#pragma once
// The batch insert: generated INSERT statements of at most 100 rows run in the open database, each arm in
// the way its engine does best. The statements that succeeded before a failure stay in the table.

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "db/connection.h"
#include "testdata/statement.h"

namespace qx::db {

inline constexpr std::uint64_t kBatchInsertChunkRows = 100;

// The statement source: each chunk's rows are drawn only when the arm is ready to send it, so a batch of any
// size holds no more texts than its statements in flight.
// Rows of the statements known to have gone in. Shared, so that the caller still reads it once the chunks are
// handed over and a failure ended the insert.
struct InsertProgress {
  std::atomic<std::uint64_t> rows{0};
};

class InsertStatementChunks {
 public:
  InsertStatementChunks(testdata::InsertBatch batch, std::uint64_t count,
                        std::uint64_t chunk_rows = kBatchInsertChunkRows);

  // A sequential arm asks for the next statement only once the one before has gone in, so that one is
  // counted.
  std::optional<std::string> next_chunk() {
    if (!concurrent_) progress_->rows += std::exchange(taken_rows_, 0);
    const std::uint64_t before = batch_.rows_remaining;
    auto statement = testdata::next_insert_statement(batch_);
    taken_rows_ = before - batch_.rows_remaining;
    return statement;
  }
  // The rows of the statement taken last.
  std::uint64_t taken_rows() const { return taken_rows_; }
  // Runs side by side report each statement that went in themselves (InsertProgress::rows).
  void run_concurrently() { concurrent_ = true; }
  const std::shared_ptr<InsertProgress>& progress() const { return progress_; }
  bool exhausted() const { return batch_.rows_remaining == 0; }
  // Engines that read `\` inside a string as an escape get Custom texts with `\` doubled.
  void set_quotes(testdata::QuoteStyle quotes) { batch_.quotes = quotes; }

 private:
  testdata::InsertBatch batch_;
  std::shared_ptr<InsertProgress> progress_ = std::make_shared<InsertProgress>();
  std::uint64_t taken_rows_ = 0;
  bool concurrent_ = false;
};

// The most statement runs in flight at once on the engines reached by stateless HTTP requests.
inline constexpr std::size_t kConcurrentChunkRuns = 100;
inline constexpr std::size_t kD1ConcurrentChunkRuns = 20;

// Starts one statement's run on the arm's own copy of its client; the run throws the client's error.
using ChunkStarter = std::function<asio::awaitable<void>(std::string statement)>;

// Keeps up to `limit` runs in flight, taking chunks lazily, until the source is exhausted and every run has
// ended. The first failed run ends it at once: the others are cancelled and abandoned, and that failure is
// rethrown unchanged (the arm wraps it in its DatabaseError kind).
asio::awaitable<void> run_chunks_concurrently(InsertStatementChunks& chunks, std::size_t limit,
                                              ChunkStarter start);

// Refuses a connection opened read-only, then runs the statements by the connection's arm. Throws
// DatabaseError (or testdata::BatchInsertError when the random source fails mid-way).
asio::awaitable<void> database_batch_insert(InsertStatementChunks chunks, DatabaseConnection connection);

}  // namespace qx::db
