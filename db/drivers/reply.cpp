// The sql_query and sql_select replies of the driver connections, encoded straight from the driver's cells
// as its rows are read (as the SQLite adapter does from its statement), without the row model between.

#include <cstring>
#include <deque>

#include "db/drivers/connection.h"
#include "db/result_names.h"
#include "result/encode.h"
#include "support/utf8.h"

namespace qx::db {
namespace {

using drivers::DriverCell;
using drivers::DriverRows;
using drivers::RowBlock;

// The encoded size of a cell whose texts need no repair.
std::size_t cell_size(const DriverCell& cell) {
  if (cell.kind == DriverCell::Kind::Fixed) return 1 + cell.width;
  if (cell.len < 256) return 2 + cell.len;
  return text_size(cell.len);  // refuses a length the encoding cannot hold
}

// n bytes (sizeof(Word) <= n <= 2 * sizeof(Word)) as two overlapping words.
template <class Word>
void copy_two_words(std::uint8_t* to, const char* from, std::size_t n) {
  Word head, tail;
  std::memcpy(&head, from, sizeof head);
  std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
  std::memcpy(to, &head, sizeof head);
  std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
}

// Copies n bytes without a call for the short texts most cells hold, never touching a byte outside either
// range.
void copy_bytes(std::uint8_t* to, const char* from, std::size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    copy_two_words<std::uint64_t>(to, from, n);
  } else if (n >= 4) {
    copy_two_words<std::uint32_t>(to, from, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<std::uint8_t>(from[i]);
  }
}

[[gnu::always_inline]] inline void write_cell(Writer& w, const DriverCell& cell) {
  switch (cell.kind) {
    case DriverCell::Kind::Fixed:
      w.byte(cell.tag);
      w.raw(&cell.bits, cell.width);
      return;
    case DriverCell::Kind::Text:
      w.length_header(Family::Text, cell.len);
      break;
    case DriverCell::Kind::Blob:
      w.length_header(Family::Bytes, cell.len);
      break;
  }
  copy_bytes(w.position(), cell.data, cell.len);
  w.advance(cell.len);
}

// One row's cells between sizing and writing, and the replacements of its texts that are not valid UTF-8 (a
// deque, so that they stay in place as it grows); kept across rows and blocks.
struct RowScratch {
  std::vector<DriverCell> cells;
  std::deque<std::string> repaired;
};

// Encodes a block of rows into `out`, each row in the item layout the row model and the encoder would give.
// Row by row, so that the converted cells stay in cache: each cell is converted once and its text checked
// (and repaired when it is not valid UTF-8), then the row is written into room of its exact size.
void encode_block(const DriverRows& rows, RowBlock block, RowScratch& scratch, EncodedRows& out) {
  const std::size_t n = rows.column_count();
  const std::size_t row_head = header_size(n);
  scratch.cells.resize(n);
  DriverCell* const cells = scratch.cells.data();
  const QxValue* value = block.cells;
  for (std::size_t r = 0; r < block.rows; ++r) {
    if (!scratch.repaired.empty()) scratch.repaired.clear();
    std::size_t size = row_head;
    for (std::size_t c = 0; c < n; ++c) {
      DriverCell& cell = cells[c] = rows.cell(*value++);
      if (cell.kind == DriverCell::Kind::Text && !is_valid_utf8({cell.data, cell.len})) {
        const std::string& repaired = scratch.repaired.emplace_back(utf8_lossy({cell.data, cell.len}));
        cell.data = repaired.data();
        cell.len = repaired.size();
      }
      size += cell_size(cell);
    }
    Writer w(out.append(size));
    w.length_header(Family::Array, n);
    for (std::size_t c = 0; c < n; ++c) write_cell(w, cells[c]);
  }
  out.end_rows(block.rows);
}

void encode_rows(DriverRows& rows, EncodedRows& out) {
  RowScratch scratch;
  for (RowBlock block = rows.next_block(); block.rows; block = rows.next_block()) {
    encode_block(rows, block, scratch, out);
  }
}

ByteBuffer query_document(DriverRows& rows, std::shared_ptr<FirstRows> first) {
  EncodedRows encoded(query_head_size(rows.columns()));
  encoded.show_first_rows(std::move(first), rows.columns());
  encode_rows(rows, encoded);
  return encode_query_document(rows.columns(), std::move(encoded), rows.rows_affected(), rows.duration());
}

ByteBuffer select_document(DriverRows& rows) {
  EncodedRows encoded;
  encode_rows(rows, encoded);
  return encode_select_document(std::move(encoded));
}

}  // namespace

asio::awaitable<ByteBuffer> driver_family_query_reply(Runtime& runtime, drivers::SharedDriverConnection c,
                                                      std::string sql, std::shared_ptr<FirstRows> first) {
  auto job = [c = std::move(c), sql = std::move(sql), first = std::move(first)] {
    return drivers::read_driver_query(*c, sql, [&](DriverRows& rows) { return query_document(rows, first); });
  };
  return run_driver_job(runtime, std::move(job));
}

asio::awaitable<ByteBuffer> driver_family_select_reply(Runtime& runtime, drivers::SharedDriverConnection c,
                                                       std::string sql) {
  auto job = [c = std::move(c), sql = std::move(sql)] {
    return drivers::read_driver_query(*c, sql, select_document);
  };
  return run_driver_job(runtime, std::move(job));
}

asio::awaitable<ByteBuffer> DuckDbAdapter::query_reply(DuckDbPtr c, std::string sql,
                                                       std::shared_ptr<FirstRows> first) {
  Runtime& runtime = c->runtime;
  auto job = [d = c->driver, sql = std::move(sql), first = std::move(first)] {
    return drivers::read_duckdb_query(*d, sql, [&](DriverRows& rows) { return query_document(rows, first); });
  };
  return run_driver_job(runtime, std::move(job));
}

asio::awaitable<ByteBuffer> DuckDbAdapter::select_reply(DuckDbPtr c, std::string sql) {
  Runtime& runtime = c->runtime;
  auto job = [d = c->driver, sql = std::move(sql)] {
    return drivers::read_duckdb_query(*d, sql, select_document);
  };
  return run_driver_job(runtime, std::move(job));
}

}  // namespace qx::db
