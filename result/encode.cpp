/*
 * Turns query results into the tagged binary reply in two passes: sizes are added up first, then a
 * Writer fills memory reserved at that size. The Writer checks no bounds, so each size function
 * has to agree byte for byte with its write counterpart. A RowList is measured and written into a
 * fresh buffer, while EncodedRows already hold their bytes and only get a head put in front and,
 * for a query document, a tail behind. Over-long lengths throw from header_size during measuring,
 * before the bytes concerned are written.
 */
#include "result/encode.h"

#include <algorithm>
#include <cstdlib>

#include "result/error.h"
#include "support/overload.h"

namespace qx::result {
namespace {

constexpr std::uint64_t kLengthLimit = std::uint64_t{1} << 32;

std::size_t row_size(const Row& row) {
  std::size_t n = header_size(row.size());
  for (const auto& cell : row) n += encoded_size(cell);
  return n;
}

std::size_t rows_size(const RowList& rows) {
  std::size_t n = header_size(rows.size());
  for (const auto& row : rows) n += row_size(row);
  return n;
}

void write_rows(Writer& w, const RowList& rows) {
  w.length_header(Family::Array, rows.size());
  for (const auto& row : rows) {
    w.length_header(Family::Array, row.size());
    for (const auto& cell : row) w.value(cell);
  }
}

// The query document before its rows item, without the rows array header.
std::size_t columns_part_size(const std::vector<Column>& columns) {
  // The literals are the key lengths written by write_columns_part: 7 for "columns", 4 and 8 for
  // "name" and "datatype", 4 for "rows". The leading 2 is the header of the outer map. One column
  // "id" of type "INT" gives 2 + 9 + 2, then 2 + 6 + 10 + 4 + 5, then 6, so 46 bytes.
  std::size_t size = 2 + text_size(7) + header_size(columns.size());
  for (const auto& c : columns)
    size += 2 + text_size(4) + text_size(8) + text_size(c.name.size()) + text_size(c.datatype.size());
  return size + text_size(4);
}

void write_columns_part(Writer& w, const std::vector<Column>& columns) {
  // The map promises four entries, but only "columns" and the "rows" key are written here. The
  // caller must follow with the rows array and then write_tail, or the document is incomplete.
  w.length_header(Family::Map, 4);
  w.str("columns");
  w.length_header(Family::Array, columns.size());
  for (const auto& c : columns) {
    w.length_header(Family::Map, 2);
    w.str("name");
    w.str(c.name);
    w.str("datatype");
    w.str(c.datatype);
  }
  w.str("rows");
}

// 13 and 8 are the lengths of the two keys. A present count takes 9 bytes whatever its value, tag
// plus eight, and an absent one a single Null tag, so the tail is 39 or 31 bytes.
std::size_t tail_size(std::optional<std::uint64_t> rows_affected) {
  return text_size(13) + (rows_affected ? 9 : 1) + text_size(8) + 5;
}

void write_tail(Writer& w, std::optional<std::uint64_t> rows_affected, std::uint32_t duration) {
  w.str("rows_affected");
  if (rows_affected) {
    w.u64(*rows_affected);
  } else {
    w.byte(tag::Null);
  }
  w.str("duration");
  w.u32(duration);
}

// The rows' own buffer becomes the document: its start goes into the room kept in front of the rows.
// When that room is too small (a start longer than foreseen), the rows are copied once behind a new one.
template <class WriteHead>
ByteBuffer around_rows(EncodedRows&& encoded, std::size_t head, WriteHead&& write_head) {
  // Taking the buffer also releases the first-rows receiver held by the EncodedRows.
  ByteBuffer rows = std::move(encoded).take();
  if (rows.front_room() < head) {
    ByteBuffer moved;
    moved.reserve_front(head);
    // An empty result skips the copy, since memcpy must not be given a null pointer even for zero
    // bytes.
    if (!rows.empty()) std::memcpy(moved.extend(rows.size()), rows.data(), rows.size());
    rows = std::move(moved);
  }
  // write_head has to fill exactly head bytes: fewer leave a gap before the first row, more
  // overwrite it.
  Writer w(rows.prepend(head));
  write_head(w);
  return rows;
}

}  // namespace

// The limits must match those in Writer::length_header. A length of 255 takes 2 bytes, 256 takes 3
// and 65536 takes 5.
std::size_t header_size(std::uint64_t length) {
  if (length < 256) return 2;
  if (length < 65536) return 3;
  if (length < kLengthLimit) return 5;
  throw DatabaseCommandError::other("Result too large to encode: a length of " + std::to_string(length) +
                                    " does not fit in 32 bits");
}

std::size_t text_size(std::size_t length) {
  return header_size(length) + length;
}

// Fixed-size numbers fall to the generic lambda, a tag plus their own width: 2 bytes for an int8,
// 9 for a double. Bool has its own case because its tag alone carries the value. Arrays and maps
// recurse, so nesting depth costs stack.
std::size_t encoded_size(const SqlValue& value) {
  return std::visit(Overload{
                        [](std::monostate) -> std::size_t { return 1; },
                        [](bool) -> std::size_t { return 1; },
                        [](const std::string& s) { return text_size(s.size()); },
                        [](const SqlBytes& b) { return text_size(b.size()); },
                        [](const SqlArray& a) {
                          std::size_t n = header_size(a.size());
                          for (const auto& item : a) n += encoded_size(item);
                          return n;
                        },
                        [](const SqlMap& m) {
                          std::size_t n = header_size(m.size());
                          for (const auto& e : m) n += text_size(e.key.size()) + encoded_size(e.value);
                          return n;
                        },
                        [](auto number) -> std::size_t { return 1 + sizeof number; },
                    },
                    value.v);
}

// Each case writes as many bytes as encoded_size counts for the same alternative, so a new type
// needs a change in both.
void Writer::value(const SqlValue& value) {
  std::visit(Overload{
                 [&](std::monostate) { byte(tag::Null); },
                 [&](bool b) { byte(b ? tag::True : tag::False); },
                 [&](std::int8_t x) { fixed(tag::I8, x); },
                 [&](std::uint8_t x) { fixed(tag::U8, x); },
                 [&](std::int16_t x) { fixed(tag::I16, x); },
                 [&](std::uint16_t x) { fixed(tag::U16, x); },
                 [&](std::int32_t x) { fixed(tag::I32, x); },
                 [&](std::uint32_t x) { fixed(tag::U32, x); },
                 [&](float x) { fixed(tag::F32, x); },
                 [&](std::int64_t x) { fixed(tag::I64, x); },
                 [&](std::uint64_t x) { fixed(tag::U64, x); },
                 [&](double x) { fixed(tag::F64, x); },
                 [&](const std::string& s) { str(s); },
                 [&](const SqlBytes& b) { blob(b.data(), b.size()); },
                 [&](const SqlArray& a) {
                   length_header(Family::Array, a.size());
                   // The parameter hides the method of the same name, hence the explicit this.
                   for (const auto& item : a) this->value(item);
                 },
                 [&](const SqlMap& m) {
                   length_header(Family::Map, m.size());
                   for (const auto& e : m) {
                     str(e.key);
                     this->value(e.value);
                   }
                 },
             },
             value.v);
}

std::size_t query_head_size(const std::vector<Column>& columns) {
  // The row count is not known yet, so the longest array header is assumed. With 3 rows the real
  // header takes 2 of those 5 bytes, and the other 3 stay as unused front room.
  return columns_part_size(columns) + EncodedRows::kRowsHeaderRoom;
}

ByteBuffer encode_query_document(const QueryResult& result) {
  const std::size_t size =
      columns_part_size(result.columns) + rows_size(result.rows) + tail_size(result.rows_affected);
  ByteBuffer out;
  Writer w(out.extend(size));
  write_columns_part(w, result.columns);
  write_rows(w, result.rows);
  write_tail(w, result.rows_affected, result.duration);
  return out;
}

ByteBuffer encode_query_document(const std::vector<Column>& columns, EncodedRows&& rows,
                                 std::optional<std::uint64_t> rows_affected, std::uint32_t duration) {
  const std::uint64_t count = rows.count();
  // The head is measured with the real count, not the upper bound of query_head_size, so the
  // prepended bytes end exactly where the first row begins.
  ByteBuffer out =
      around_rows(std::move(rows), columns_part_size(columns) + header_size(count), [&](Writer& w) {
        write_columns_part(w, columns);
        w.length_header(Family::Array, count);
      });
  // The tail goes into newly appended room behind the rows, so it needs a Writer of its own; the
  // one for the head ends at the first row.
  Writer tail(out.extend(tail_size(rows_affected)));
  write_tail(tail, rows_affected, duration);
  return out;
}

ByteBuffer encode_select_document(const RowList& rows) {
  ByteBuffer out;
  Writer w(out.extend(rows_size(rows)));
  write_rows(w, rows);
  return out;
}

ByteBuffer encode_select_document(EncodedRows&& rows) {
  const std::uint64_t count = rows.count();
  // Only the array header goes in front here, as a select document has no columns and no tail.
  return around_rows(std::move(rows), header_size(count),
                     [&](Writer& w) { w.length_header(Family::Array, count); });
}

}  // namespace qx::result
