#pragma once
// The first rows of a query that is still running, handed out once so the page can show them before the
// statement ends. The engine's thread offers rows as it encodes them (EncodedRows) and a copy of the first
// ones is kept; want() sends that copy as a query document of its own, or, before any row has come, the first
// rows once they come. Nothing is sent after stop().

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "result/value.h"
#include "support/byte_buffer.h"

namespace qx::result {

class FirstRows {
 public:
  using Deliver = std::function<void(ByteBuffer document)>;

  // At most this many rows, and only whole rows within kMaxBytes (none when the first rows alone are larger).
  static constexpr std::uint64_t kMaxRows = 200;
  static constexpr std::size_t kMaxBytes = 1 << 20;

  explicit FirstRows(Deliver deliver) : deliver_(std::move(deliver)), start_ns_(monotonic_ns()) {}

  // Any thread: the statement has run long enough that its first rows are worth showing.
  void want();
  // Any thread: the statement ended; nothing is delivered from now on.
  void stop();

  // The engine's thread, before its first row. Rows kept for a result begun before are dropped.
  void set_columns(std::vector<Column> columns);
  // The engine's thread, after each whole row (or run of rows): `rows` holds the `count` rows encoded so far.
  // False once nothing more is to be offered (the copy is full, sent or stopped).
  bool offer(std::span<const std::uint8_t> rows, std::uint64_t count);

 private:
  void send();  // under the lock

  Deliver deliver_;
  std::int64_t start_ns_;
  std::mutex mutex_;
  bool wanted_ = false;
  bool done_ = false;  // sent or stopped
  std::vector<Column> columns_;
  // The copy of the first rows and how many it holds.
  std::vector<std::uint8_t> kept_;
  std::uint64_t kept_rows_ = 0;
};

}  // namespace qx::result
