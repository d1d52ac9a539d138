#pragma once
// The compact result encoding of query replies: a tag byte per item, little-endian numbers,
// lengths in one, two or four bytes. Documents are built in one buffer: rows are written as the engine
// produces them, after room kept for the document's start, which is written once the row count is known.

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "result/value.h"
#include "support/byte_buffer.h"

namespace qx::result {

using Bytes = std::vector<std::uint8_t>;

namespace tag {
inline constexpr std::uint8_t Null = 0, True = 1, False = 2, I8 = 3, U8 = 4, I16 = 5, U16 = 6, I32 = 7,
                              U32 = 8, F32 = 9, I64 = 10, U64 = 11, F64 = 12;
}

// The short tag of a length family; medium and long are the next two tags.
enum class Family : std::uint8_t { Text = 13, Bytes = 16, Array = 19, Map = 22 };

// Bytes of a length header (tag included). Throws DatabaseCommandError Other for a length of 2^32 or more,
// which the four-byte field cannot hold: truncating it would corrupt the reply.
std::size_t header_size(std::uint64_t length);
std::size_t text_size(std::size_t length);  // header plus the bytes

// Size pass: the encoded size of one value, recursively. Never allocates.
std::size_t encoded_size(const SqlValue& value);

static_assert(std::endian::native == std::endian::little, "the encoding stores host words directly");

// Write pass over memory the size pass has already reserved.
class Writer {
 public:
  explicit Writer(std::uint8_t* at) : p_(at) {}
  std::uint8_t* position() const { return p_; }

  void byte(std::uint8_t b) { *p_++ = b; }
  template <class T>
  void fixed(std::uint8_t t, T x) {
    *p_++ = t;
    std::memcpy(p_, &x, sizeof x);
    p_ += sizeof x;
  }
  void raw(const void* data, std::size_t n) {
    if (n) std::memcpy(p_, data, n);
    p_ += n;
  }
  void length_header(Family family, std::uint64_t length) {
    auto base = static_cast<std::uint8_t>(family);
    if (length < 256) {
      *p_++ = base;
      *p_++ = static_cast<std::uint8_t>(length);
    } else if (length < 65536) {
      fixed(base + 1, static_cast<std::uint16_t>(length));
    } else {
      fixed(base + 2,
            static_cast<std::uint32_t>(length));  // header_size refused longer ones in the size pass
    }
  }
  void str(std::string_view s) {
    length_header(Family::Text, s.size());
    raw(s.data(), s.size());
  }
  void blob(const void* data, std::size_t n) {
    length_header(Family::Bytes, n);
    raw(data, n);
  }
  void advance(std::size_t n) { p_ += n; }
  void u32(std::uint32_t x) { fixed(tag::U32, x); }
  void u64(std::uint64_t x) { fixed(tag::U64, x); }
  void value(const SqlValue& v);

 private:
  std::uint8_t* p_;
};

class FirstRows;

// Rows encoded while the engine produces them (each an array item), written straight into the reply's
// buffer after room for everything the document holds before them.
class EncodedRows {
 public:
  // `head`: room for the document's start up to and including the rows array header. A start that turns
  // out longer still works, at the price of one copy of the rows.
  explicit EncodedRows(std::size_t head = kRowsHeaderRoom) { buffer_.reserve_front(head); }
  // Contiguous room for n bytes; the caller writes exactly n.
  [[gnu::always_inline]] std::uint8_t* append(std::size_t n) { return buffer_.extend(n); }
  // ByteBuffer::spare: room for up to n bytes written before they are appended.
  [[gnu::always_inline]] std::uint8_t* spare(std::size_t n) { return buffer_.spare(n); }
  [[gnu::always_inline]] std::uint8_t* take_spare(std::size_t n) { return buffer_.take_spare(n); }
  // The byte at `offset` of those appended, good until the next append.
  std::uint8_t* at(std::size_t offset) { return buffer_.data() + offset; }
  // Drops what was appended past the first `size` bytes (a row that was never ended, say).
  void truncate(std::size_t size) { buffer_.truncate(size); }
  // Everything appended so far is whole rows: one more, or `n` more.
  void end_row() { end_rows(1); }
  void end_rows(std::uint64_t n) {
    count_ += n;
    if (first_) [[unlikely]]
      offer_first_rows();
  }
  // Offers the rows to `to` as they come (nothing when null), under these columns.
  void show_first_rows(std::shared_ptr<FirstRows> to, std::vector<Column> columns);
  std::uint64_t count() const { return count_; }
  std::size_t size() const { return buffer_.size(); }
  // The rows, for the document builder; the EncodedRows is empty afterwards.
  ByteBuffer take() && {
    first_.reset();
    return std::move(buffer_);
  }

  static constexpr std::size_t kRowsHeaderRoom = 5;

 private:
  void offer_first_rows();

  ByteBuffer buffer_;
  std::uint64_t count_ = 0;
  std::shared_ptr<FirstRows> first_;
};

// The room a query document needs before its rows (an upper bound: the rows header is taken at its longest).
std::size_t query_head_size(const std::vector<Column>& columns);

// The `sql_query` reply: a map of "columns", "rows", "rows_affected", "duration" in that order.
ByteBuffer encode_query_document(const QueryResult& result);
ByteBuffer encode_query_document(const std::vector<Column>& columns, EncodedRows&& rows,
                                 std::optional<std::uint64_t> rows_affected, std::uint32_t duration);
// The `sql_select` reply: the bare array of rows.
ByteBuffer encode_select_document(const RowList& rows);
ByteBuffer encode_select_document(EncodedRows&& rows);

}  // namespace qx::result
