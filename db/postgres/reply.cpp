// The sql_query and sql_select replies of PostgreSQL-protocol connections, encoded from each DataRow as it
// arrives: plain-text columns build no SqlValue and are copied once, from the wire buffer into the reply,
// bytea columns are decoded from their hex digits straight into the reply, and no row is kept once it is
// encoded.

#include "db/postgres/postgres.h"
#include "db/result_names.h"
#include "pg/decode.h"
#include "result/error.h"
#include "support/utf8.h"

namespace qx::db {
namespace {

// How a column's values reach the reply.
enum class Road : std::uint8_t { Plain, Bytea, Decoded };

// One cell between the size pass and the write pass.
struct Cell {
  enum Kind : std::uint8_t { Null, Text, Bytea, Decoded } kind = Null;
  // Text: valid UTF-8, pointing into the DataRow or into `owned`; Bytea: the value as the wire has it
  std::string_view text;
  std::size_t bytes = 0;  // Bytea: the decoded length
  SqlValue value;         // Decoded
};

std::size_t size_of(const Cell& cell) {
  switch (cell.kind) {
    case Cell::Null:
      return 1;
    case Cell::Text:
      return text_size(cell.text.size());
    case Cell::Bytea:
      return text_size(cell.bytes);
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
    case Cell::Bytea:
      // The hex digits are decoded straight into the reply.
      w.length_header(Family::Bytes, cell.bytes);
      pg::decode_bytea_to(cell.text, w.position());
      w.advance(cell.bytes);
      return;
    case Cell::Decoded:
      break;
  }
  w.value(cell.value);
}

// Catalog names are at most 63 bytes; the room before the rows is sized with that for types not built in.
constexpr std::size_t kLongestTypeName = 63;

constexpr std::uint32_t kByteaOid = 17;

Road road_of(const pg::PgColumn& column) {
  if (pg::decodes_as_plain_text(column)) return Road::Plain;
  if (column.text_format && column.builtin && column.oid == kByteaOid) return Road::Bytea;
  return Road::Decoded;
}

// Encodes the first statement's rows while the reply is read. A value that does not decode stops the
// encoding but not the reading, so the connection stays in step; the failure is reported afterwards.
class ReplyRows final : public pg::PgRowSink {
 public:
  explicit ReplyRows(bool query, std::shared_ptr<FirstRows> first = nullptr)
      : query_(query), first_(std::move(first)) {}

  void columns(const std::vector<pg::FieldDescription>& fields) override {
    std::vector<Column> head;
    std::vector<Column> known;  // the types not built in are named once the reply has been read
    for (const auto& f : fields) {
      const char* builtin = pg::builtin_type_name(f.type_oid);
      pg::PgColumn column{f.name, f.format == 0, builtin != nullptr, f.type_oid, builtin ? builtin : ""};
      roads_.push_back(road_of(column));
      head.push_back({f.name, builtin ? std::string(builtin) : std::string(kLongestTypeName, ' ')});
      known.push_back({f.name, builtin ? std::string(builtin) : std::string()});
      columns_.push_back(std::move(column));
    }
    cells_.resize(fields.size());
    owned_.resize(fields.size());
    rows_ = EncodedRows(query_ ? query_head_size(head) : EncodedRows::kRowsHeaderRoom);
    rows_.show_first_rows(std::move(first_), std::move(known));
  }

  void row(std::span<const std::uint8_t> body) override {
    if (failure_) return;
    try {
      encode(body);
    } catch (const pg::PgDecodeError& e) {
      failure_ = std::make_exception_ptr(
          DatabaseError(DatabaseErrorKind::PostgresValue, e.what(), std::current_exception()));
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  EncodedRows take() && {
    if (failure_) std::rethrow_exception(failure_);
    return std::move(rows_);
  }

 private:
  void encode(std::span<const std::uint8_t> body) {
    std::size_t size = header_size(columns_.size());
    pg::split_data_row(body, [&](std::uint16_t c, std::optional<std::string_view> raw) {
      Cell& cell = cells_[c];
      if (!raw) {
        cell.kind = Cell::Null;
      } else if (roads_[c] == Road::Plain) {
        cell.kind = Cell::Text;
        if (qx::is_valid_utf8(*raw)) {
          cell.text = *raw;
        } else {
          owned_[c] = qx::utf8_lossy(*raw);
          cell.text = owned_[c];
        }
      } else if (roads_[c] == Road::Bytea) {
        cell.kind = Cell::Bytea;
        cell.text = *raw;
        cell.bytes = pg::bytea_size(*raw);
      } else {
        cell.kind = Cell::Decoded;
        cell.value = to_sql(pg::decode_text_value(columns_[c], raw));
      }
      size += size_of(cell);
    });
    Writer w(rows_.append(size));
    w.length_header(Family::Array, cells_.size());
    for (const Cell& cell : cells_) write(w, cell);
    rows_.end_row();
  }

  bool query_;
  std::shared_ptr<FirstRows> first_;
  std::vector<pg::PgColumn> columns_;
  std::vector<Road> roads_;
  std::vector<Cell> cells_;
  std::vector<std::string> owned_;  // lossy copies of text that was not valid UTF-8
  EncodedRows rows_;
  std::exception_ptr failure_;
};

}  // namespace

asio::awaitable<ByteBuffer> PostgresAdapter::query_reply(PostgresPtr c, std::string sql,
                                                         std::shared_ptr<FirstRows> first) {
  ReplyRows rows(true, std::move(first));
  auto querying = postgres_wire_exchange(*c, sql, &rows);
  PostgresReply reply = co_await std::move(querying);
  co_return encode_query_document(reply.columns(), std::move(rows).take(), reply.rows_affected(),
                                  reply.duration);
}

asio::awaitable<ByteBuffer> PostgresAdapter::select_reply(PostgresPtr c, std::string sql) {
  ReplyRows rows(false);
  auto querying = postgres_wire_exchange(*c, sql, &rows);
  co_await std::move(querying);
  co_return encode_select_document(std::move(rows).take());
}

}  // namespace qx::db
