// The sql_query and sql_select replies of PostgreSQL-protocol connections, encoded straight from the
// received text values: plain-text columns build no SqlValue and are copied once, from the wire buffer into
// the reply.

#include "database/error.h"
#include "database/postgres.h"
#include "pgsq/decode.h"
#include "support/utf8.h"

namespace qx::db {
namespace {

// One cell between the size pass and the write pass.
struct Cell {
  enum Kind : std::uint8_t { Null, Text, Decoded } kind = Null;
  std::string_view text;  // Text: valid UTF-8, pointing into the result or into `owned`
  SqlValue value;         // Decoded
};

std::size_t size_of(const Cell& cell) {
  switch (cell.kind) {
    case Cell::Null:
      return 1;
    case Cell::Text:
      return text_size(cell.text.size());
    case Cell::Decoded:
      break;
  }
  return encoded_size(cell.value);
}

void write(Writer& w, const Cell& cell) {
  switch (cell.kind) {
    case Cell::Null:
      w.byte(tag::Null);
      return;
    case Cell::Text:
      w.str(cell.text);
      return;
    case Cell::Decoded:
      break;
  }
  w.value(cell.value);
}

// Each chunk of received rows is freed as soon as it is encoded, so the raw and the encoded rows are never
// both held whole.
EncodedRows encode_rows(pg::PgRows* rows) {
  EncodedRows out;
  if (!rows) return out;
  std::size_t width = rows->columns.size();
  std::vector<bool> plain(width);
  for (std::size_t c = 0; c < width; ++c) plain[c] = pg::decodes_as_plain_text(rows->columns[c]);
  std::vector<Cell> cells(width);
  std::vector<std::string> owned(width);  // lossy copies of text that was not valid UTF-8
  try {
    rows->consume([&](std::size_t r) {
      std::size_t size = header_size(width);
      rows->for_each_value(r, [&](std::uint16_t c, std::optional<std::string_view> raw) {
        Cell& cell = cells[c];
        if (!raw) {
          cell.kind = Cell::Null;
        } else if (plain[c]) {
          cell.kind = Cell::Text;
          if (qx::is_valid_utf8(*raw)) {
            cell.text = *raw;
          } else {
            owned[c] = qx::utf8_lossy(*raw);
            cell.text = owned[c];
          }
        } else {
          cell.kind = Cell::Decoded;
          cell.value = to_sql(pg::decode_text_value(rows->columns[c], raw));
        }
        size += size_of(cell);
      });
      Writer w(out.append(size));
      w.length_header(Family::Array, width);
      for (const Cell& cell : cells) write(w, cell);
      out.end_row();
    });
  } catch (const pg::PgDecodeError& e) {
    throw DatabaseError(DatabaseErrorKind::PostgresValue, e.what(), std::current_exception());
  }
  return out;
}

}  // namespace

asio::awaitable<Bytes> postgres_query_reply(PostgresPtr c, std::string sql) {
  auto querying = postgres_wire_exchange(*c, sql);
  PostgresReply reply = co_await std::move(querying);
  co_return encode_query_document(reply.columns(), encode_rows(reply.first_rows()), reply.rows_affected(),
                                  reply.duration);
}

asio::awaitable<Bytes> postgres_select_reply(PostgresPtr c, std::string sql) {
  auto querying = postgres_wire_exchange(*c, sql);
  PostgresReply reply = co_await std::move(querying);
  co_return encode_select_document(encode_rows(reply.first_rows()));
}

}  // namespace qx::db
