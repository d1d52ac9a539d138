// The sql_query and sql_select replies of the driver connections, encoded straight from the driver's cells
// as its rows are read (as the SQLite adapter does from its statement), without the row model between.

#include "database/driver_connection.h"
#include "database/encode.h"
#include "support/utf8.h"

namespace qx::db {
namespace {

using drivers::DriverCell;
using drivers::DriverRows;

// Per-column scratch kept across rows: each cell between the size pass and the write pass, and the
// replacement of a text that is not valid UTF-8.
struct RowScratch {
  std::vector<DriverCell> cells;
  std::vector<std::string> repaired;
};

// Encodes the current row into `out`, in the item layout the row model and the encoder would give.
void encode_row(const DriverRows& rows, RowScratch& scratch, EncodedRows& out) {
  const std::size_t n = rows.column_count();
  std::size_t size = header_size(n);
  for (std::size_t i = 0; i < n; ++i) {
    DriverCell& cell = scratch.cells[i];
    cell = rows.cell(i);
    if (cell.kind == DriverCell::Kind::Fixed) {
      size += 1 + cell.width;
      continue;
    }
    if (cell.kind == DriverCell::Kind::Text && !is_valid_utf8({cell.data, cell.len})) {
      scratch.repaired[i] = utf8_lossy({cell.data, cell.len});
      cell.data = scratch.repaired[i].data();
      cell.len = scratch.repaired[i].size();
    }
    size += text_size(cell.len);
  }
  Writer w(out.append(size));
  w.length_header(Family::Array, n);
  for (std::size_t i = 0; i < n; ++i) {
    const DriverCell& cell = scratch.cells[i];
    switch (cell.kind) {
      case DriverCell::Kind::Fixed:
        w.byte(cell.tag);
        w.raw(&cell.bits, cell.width);
        break;
      case DriverCell::Kind::Text:
        w.str({cell.data, cell.len});
        break;
      case DriverCell::Kind::Blob:
        w.blob(cell.data, cell.len);
        break;
    }
  }
  out.end_row();
}

EncodedRows encode_rows(DriverRows& rows, std::size_t head) {
  EncodedRows out(head);
  RowScratch scratch{std::vector<DriverCell>(rows.column_count()), std::vector<std::string>(rows.column_count())};
  while (rows.next()) encode_row(rows, scratch, out);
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
