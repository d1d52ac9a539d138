#pragma once
// The batch insert: generated INSERT statements of at most 100 rows run in the open database, each arm in
// the way its engine does best. The statements that succeeded before a failure stay in the table.

#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "batch-insert/statement.h"
#include "database/connection.h"

namespace qx::db {

inline constexpr std::uint64_t kBatchInsertChunkRows = 100;

// The statement source: each chunk's rows are drawn only when the arm is ready to send it, so a batch of any
// size holds no more texts than its statements in flight.
class InsertStatementChunks {
 public:
  InsertStatementChunks(batch::InsertBatch batch, std::uint64_t count, std::uint64_t chunk_rows = kBatchInsertChunkRows);

  std::optional<std::string> next_chunk() { return batch::next_insert_statement(batch_); }
  bool exhausted() const { return batch_.rows_remaining == 0; }
  // Engines that read `\` inside a string as an escape get Custom texts with `\` doubled.
  void set_quotes(batch::QuoteStyle quotes) { batch_.quotes = quotes; }

 private:
  batch::InsertBatch batch_;
};

// The most statement runs in flight at once on the engines reached by stateless HTTP requests.
inline constexpr std::size_t kConcurrentChunkRuns = 100;
inline constexpr std::size_t kD1ConcurrentChunkRuns = 20;

// Starts one statement's run on the arm's own copy of its client; the run throws the client's error.
using ChunkStarter = std::function<asio::awaitable<void>(std::string statement)>;

// Keeps up to `limit` runs in flight, taking chunks lazily, until the source is exhausted and every run has
// ended. The first failed run ends it at once: the others are cancelled and abandoned, and that failure is
// rethrown unchanged (the arm wraps it in its DatabaseError kind).
asio::awaitable<void> run_chunks_concurrently(InsertStatementChunks& chunks, std::size_t limit, ChunkStarter start);

// Refuses a connection opened read-only, then runs the statements by the connection's arm. Throws
// DatabaseError (or batch::BatchInsertError when the random source fails mid-way).
asio::awaitable<void> database_batch_insert(InsertStatementChunks chunks, DatabaseConnection connection);

}  // namespace qx::db
