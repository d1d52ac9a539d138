// The sql_query and sql_select replies of the driver connections, encoded straight from the driver's cells
// as its rows are read (as the SQLite adapter does from its statement), without the row model between.

#include <cstring>
#include <deque>

#include "database/driver_connection.h"
#include "database/encode.h"
#include "support/utf8.h"

namespace qx::db {
namespace {

using drivers::DriverCell;
using drivers::DriverRows;
using drivers::RowBlock;

// Well-formed UTF-8. Nearly every text of a result is ASCII: that is checked a word at a time, the last word
// overlapping the one before, before the full check.
bool valid_text(const char* p, std::size_t n) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  std::uint64_t seen = 0;
  if (n >= 8) {
    std::uint64_t word;
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&word, p + i, 8);
      seen |= word;
    }
    std::memcpy(&word, p + n - 8, 8);
    seen |= word;
  } else {
    for (std::size_t i = 0; i < n; ++i) seen |= static_cast<std::uint8_t>(p[i]);
  }
  return !(seen & kHighBits) || is_valid_utf8({p, n});
}

// Kept across blocks: each cell of the block between the size pass and the write pass, and the
// replacements of texts that are not valid UTF-8 (a deque, so that they stay in place as it grows).
struct BlockScratch {
  std::vector<DriverCell> cells;
  std::deque<std::string> repaired;
};

// Encodes a block of rows into `out` in one piece, each row in the item layout the row model and the
// encoder would give.
void encode_block(const DriverRows& rows, RowBlock block, BlockScratch& scratch, EncodedRows& out) {
  const std::size_t n = rows.column_count();
  const std::size_t count = block.rows * n;
  scratch.cells.resize(count);
  scratch.repaired.clear();
  std::size_t size = header_size(n) * block.rows;
  for (std::size_t i = 0; i < count; ++i) {
    DriverCell& cell = scratch.cells[i] = rows.cell(block.cells[i]);
    if (cell.kind == DriverCell::Kind::Fixed) {
      size += 1 + cell.width;
      continue;
    }
    if (cell.kind == DriverCell::Kind::Text && !valid_text(cell.data, cell.len)) {
      const std::string& repaired = scratch.repaired.emplace_back(utf8_lossy({cell.data, cell.len}));
      cell.data = repaired.data();
      cell.len = repaired.size();
    }
    size += text_size(cell.len);
  }
  Writer w(out.append(size));
  const DriverCell* cell = scratch.cells.data();
  for (std::size_t r = 0; r < block.rows; ++r) {
    w.length_header(Family::Array, n);
    for (std::size_t c = 0; c < n; ++c, ++cell) {
      switch (cell->kind) {
        case DriverCell::Kind::Fixed:
          w.byte(cell->tag);
          w.raw(&cell->bits, cell->width);
          break;
        case DriverCell::Kind::Text:
          w.str({cell->data, cell->len});
          break;
        case DriverCell::Kind::Blob:
          w.blob(cell->data, cell->len);
          break;
      }
    }
    out.end_row();
  }
}

EncodedRows encode_rows(DriverRows& rows, std::size_t head) {
  EncodedRows out(head);
  BlockScratch scratch;
  for (RowBlock block = rows.next_block(); block.rows; block = rows.next_block()) {
    encode_block(rows, block, scratch, out);
  }
  return out;
}

ByteBuffer query_document(DriverRows& rows) {
  EncodedRows encoded = encode_rows(rows, query_head_size(rows.columns()));
  return encode_query_document(rows.columns(), std::move(encoded), rows.rows_affected(), rows.duration());
}

ByteBuffer select_document(DriverRows& rows) {
  return encode_select_document(encode_rows(rows, EncodedRows::kRowsHeaderRoom));
}

}  // namespace

asio::awaitable<ByteBuffer> driver_family_query_reply(Runtime& runtime, drivers::SharedDriverConnection c,
                                                      std::string sql) {
  auto job = [c = std::move(c), sql = std::move(sql)] { return drivers::read_driver_query(*c, sql, query_document); };
  return run_driver_job(runtime, std::move(job));
}

asio::awaitable<ByteBuffer> driver_family_select_reply(Runtime& runtime, drivers::SharedDriverConnection c,
                                                       std::string sql) {
  auto job = [c = std::move(c), sql = std::move(sql)] { return drivers::read_driver_query(*c, sql, select_document); };
  return run_driver_job(runtime, std::move(job));
}

asio::awaitable<ByteBuffer> duckdb_query_reply(DuckDbPtr c, std::string sql) {
  Runtime& runtime = c->runtime;
  auto job = [d = c->driver, sql = std::move(sql)] { return drivers::read_duckdb_query(*d, sql, query_document); };
  return run_driver_job(runtime, std::move(job));
}

asio::awaitable<ByteBuffer> duckdb_select_reply(DuckDbPtr c, std::string sql) {
  Runtime& runtime = c->runtime;
  auto job = [d = c->driver, sql = std::move(sql)] { return drivers::read_duckdb_query(*d, sql, select_document); };
  return run_driver_job(runtime, std::move(job));
}

}  // namespace qx::db
