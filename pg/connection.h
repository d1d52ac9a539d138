#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "net/stream.h"
#include "pg/codec.h"
#include "pg/config.h"
#include "pg/decode.h"

namespace qx::pg {

// The rows of one statement: the DataRow bodies as received (checked on arrival), in chunks of a few
// thousand rows. No allocation per cell, nothing copied twice, and a large result never moves what it
// already holds.
struct PgRows {
  static constexpr std::size_t kRowsPerChunk = 4096;

  struct Chunk {
    std::string data;                 // the bodies, back to back
    std::vector<std::size_t> starts;  // where each row's body begins in data
  };

  std::vector<FieldDescription> fields;
  std::vector<PgColumn> columns;  // filled by simple_query
  std::vector<Chunk> chunks;
  std::size_t row_count = 0;
  bool streamed =
      false;  // the rows went to a PgRowSink (or, after the first statement's, nowhere): no chunks

  // Calls on_value(column, value) for each value of the row in column order; nullopt is SQL NULL.
  template <class OnValue>
  void for_each_value(std::size_t row, OnValue&& on_value) const {
    const Chunk& chunk = chunks[row / kRowsPerChunk];
    std::size_t i = row % kRowsPerChunk;
    std::size_t end = i + 1 < chunk.starts.size() ? chunk.starts[i + 1] : chunk.data.size();
    auto body = std::span(reinterpret_cast<const std::uint8_t*>(chunk.data.data()) + chunk.starts[i],
                          end - chunk.starts[i]);
    split_data_row(body, on_value);
  }

  std::optional<std::string_view> value(std::size_t row, std::size_t column) const {
    std::optional<std::string_view> found;
    for_each_value(row, [&](std::uint16_t c, std::optional<std::string_view> v) {
      if (c == column) found = v;
    });
    return found;
  }

  // Calls on_row(row) for each row in order and frees each chunk after its last row, so that a caller
  // that turns the rows into something else never holds both whole. The rows cannot be read again.
  template <class OnRow>
  void consume(OnRow&& on_row) {
    for (std::size_t r = 0; r < row_count; ++r) {
      on_row(r);
      if ((r + 1) % kRowsPerChunk == 0) release_chunk_of(r);
    }
  }

 private:
  void release_chunk_of(std::size_t row) {
    Chunk& chunk = chunks[row / kRowsPerChunk];
    std::string().swap(chunk.data);
    std::vector<std::size_t>().swap(chunk.starts);
  }
};

// Takes the rows of the first statement that returns rows as they arrive, in place of PgRows keeping them;
// rows of later statements are only counted. Its calls must not throw: the reply is still being read.
class PgRowSink {
 public:
  virtual ~PgRowSink() = default;
  virtual void columns(const std::vector<FieldDescription>& fields) = 0;
  virtual void row(std::span<const std::uint8_t> body) = 0;  // a DataRow body, its value count checked
};

struct PgCommand {
  std::uint64_t rows_affected = 0;
};

// One entry per statement, in reply order: a statement that returns rows gives Rows then its Command.
using PgStatementResult = std::variant<PgRows, PgCommand>;

// The count of a CommandComplete tag of COPY, MERGE, DELETE, INSERT or UPDATE; none for other tags.
std::optional<std::uint64_t> parse_command_tag(std::string_view tag);

// One open connection. Used by one task at a time: the caller holds its own lock around each call.
class PgConnection {
 public:
  PgConnection(PgConnection&&) noexcept;
  PgConnection& operator=(PgConnection&&) noexcept;
  ~PgConnection();

  // Connects, negotiates TLS, authenticates and runs the initial SQL. Throws PgError.
  static asio::awaitable<std::unique_ptr<PgConnection>> connect(PgConfig config);

  // Sends sql as one simple query and collects every statement's result with its column types (catalog
  // lookups cached per connection). With PgConfig::read_only, sql goes as one statement of the extended
  // protocol instead, which the server refuses whole when the text holds more than one. Throws PgError.
  // After any failure but a Server error (a FATAL one excepted), it reconnects once with the same settings,
  // then reports the original failure, or the reconnect's when that fails too; a later call then reconnects
  // before it sends. The text is never sent twice. On a session that took the read-only mode, a text after
  // which the server reports the mode off, or that leaves a read-write or failed transaction open, fails
  // with a Message error once the mode is set back and the transaction rolled back (or the session
  // replaced), before anything else runs on it.
  // With a sink, rows go to it as described there.
  asio::awaitable<std::vector<PgStatementResult>> simple_query(std::string_view sql,
                                                               PgRowSink* sink = nullptr);

  // Runs each text with the extended protocol, all sent together up to one Sync (in windows of at most
  // kBatchWindow bytes, each followed by a Flush and read back before the next goes, so that neither side
  // blocks writing while the other is), and answers each text's count (the rows a COPY, MERGE, DELETE, INSERT
  // or UPDATE counted, else 0; rows are read and dropped). The server refuses a text of more than one
  // statement. A text that fails ends the run: the server skips the rest to the Sync, and its error is thrown
  // once the session is ready again. Failures, reconnects and the read-only checks as for simple_query,
  // though those come only after the whole run: a read-only session's texts go one by one through
  // simple_query.
  asio::awaitable<std::vector<std::uint64_t>> execute_each(std::span<const std::string_view> texts);
  static constexpr std::size_t kBatchWindow = 64 * 1024;

  // The transaction status of the server's last ReadyForQuery: 'I' idle, 'T' in a transaction block, 'E' in a
  // failed one. 'I' for a session that is to be replaced before its next call.
  char transaction_status() const;

  const PgConfig& config() const { return config_; }

  struct Session;

 private:
  explicit PgConnection(PgConfig config);

  asio::awaitable<void> classify(std::vector<PgStatementResult>& results);
  asio::awaitable<void> reconnect();
  // After a text on a session that took the read-only mode: when the server reports the mode off, sets it
  // back (or replaces the session) and answers true.
  asio::awaitable<bool> had_to_restore_read_only();
  // After a text on a session that took the read-only mode and that leaves it inside a transaction: one that
  // is read-write, or failed (its mode can no longer be read), is rolled back (or the session replaced), and
  // the text's failure is answered.
  asio::awaitable<std::optional<std::string>> end_writable_transaction(const std::exception_ptr& failure);
  // The read-only checks after a reply on a session that kept its stream, before anything else runs on it:
  // throws the Message error of whatever they had to undo, else the text's own failure, if any.
  asio::awaitable<void> check_read_only_after(const std::exception_ptr& failure);

  PgConfig config_;
  std::unique_ptr<Session> session_;
  bool broken_ = false;  // the last reconnect failed
};

}  // namespace qx::pg
