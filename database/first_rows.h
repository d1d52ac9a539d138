#pragma once
// The first rows of a query that is still running, handed out once so the page can show them before the
// statement ends. The engine's thread offers rows as it encodes them (EncodedRows); they go out at the first
// row after want(), as a query document of their own, and never after stop().

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "database/value.h"
#include "support/byte_buffer.h"

namespace qx::db {

class FirstRows {
 public:
  using Deliver = std::function<void(ByteBuffer document)>;

  // At most this many rows, and only whole rows within kMaxBytes (none when the first row alone is larger).
  static constexpr std::uint64_t kMaxRows = 200;
  static constexpr std::size_t kMaxBytes = 1 << 20;

  explicit FirstRows(Deliver deliver) : deliver_(std::move(deliver)), start_ns_(monotonic_ns()) {}

  // Any thread: the statement has run long enough that its first rows are worth showing.
  void want() { wanted_.store(true, std::memory_order_relaxed); }
  // Any thread: the statement ended; nothing is delivered from now on.
  void stop();

  // The engine's thread, before its first row.
  void set_columns(std::vector<Column> columns) { columns_ = std::move(columns); }
  // The engine's thread, after each whole row (or run of rows): `rows` holds the `count` rows encoded so far.
  // False once nothing more is to be offered (sent, stopped, or the first rows too large to show early).
  bool offer(std::span<const std::uint8_t> rows, std::uint64_t count);

 private:
  void send(std::span<const std::uint8_t> rows);

  Deliver deliver_;
  std::int64_t start_ns_;
  std::atomic<bool> wanted_{false};
  std::mutex mutex_;
  bool stopped_ = false;
  std::vector<Column> columns_;
  // The rows kept so far: their count and where they end.
  std::uint64_t kept_ = 0;
  std::size_t kept_end_ = 0;
};

}  // namespace qx::db
