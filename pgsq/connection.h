#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "net/stream.h"
#include "pgsq/codec.h"
#include "pgsq/config.h"
#include "pgsq/decode.h"

namespace qx::pg {

// The rows of one statement. Values live in chunks of a few thousand rows rather than in one allocation
// per cell or one growing block: a million-row result never copies what it already holds.
struct PgRows {
  static constexpr std::size_t kRowsPerChunk = 4096;

  struct Cell {
    std::size_t offset;
    std::int64_t length;  // -1: SQL NULL
  };
  struct Chunk {
    std::string data;
    std::vector<Cell> cells;  // row-major, fields.size() per row
  };

  std::vector<FieldDescription> fields;
  std::vector<PgColumn> columns;  // filled by simple_query
  std::vector<Chunk> chunks;
  std::size_t row_count = 0;

  std::optional<std::string_view> value(std::size_t row, std::size_t column) const {
    const Chunk& chunk = chunks[row / kRowsPerChunk];
    const Cell& c = chunk.cells[(row % kRowsPerChunk) * fields.size() + column];
    if (c.length < 0) return std::nullopt;
    return std::string_view(chunk.data).substr(c.offset, static_cast<std::size_t>(c.length));
  }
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

  // Sends sql as one simple query and collects every statement's result. Throws PgError; a Server error
  // leaves the connection ready for the next query, any other may leave it mid-reply.
  asio::awaitable<std::vector<PgStatementResult>> run_query(std::string_view sql);

  // run_query, plus column types (catalog lookups cached per connection) and recovery: after any failure
  // but a Server error, it reconnects once with the same settings, then reports the original failure. The
  // text is never sent twice.
  asio::awaitable<std::vector<PgStatementResult>> simple_query(std::string_view sql);

  const PgConfig& config() const { return config_; }

  struct Session;

 private:
  explicit PgConnection(PgConfig config);

  asio::awaitable<void> classify(std::vector<PgStatementResult>& results);

  PgConfig config_;
  std::unique_ptr<Session> session_;
};

}  // namespace qx::pg
