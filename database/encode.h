#pragma once
// The compact result encoding of query replies: a tag byte per item, little-endian numbers,
// lengths in one, two or four bytes. Documents are built with a size pass and one exactly sized buffer.

#include <bit>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "database/value.h"

namespace qx::db {

using Bytes = std::vector<std::uint8_t>;

namespace tag {
inline constexpr std::uint8_t Null = 0, True = 1, False = 2, I8 = 3, U8 = 4, I16 = 5, U16 = 6, I32 = 7, U32 = 8,
                              F32 = 9, I64 = 10, U64 = 11, F64 = 12;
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
      fixed(base + 2, static_cast<std::uint32_t>(length));  // header_size refused longer ones in the size pass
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

// Rows already encoded while the engine produced them (each an array item), kept in chunks so that growing
// never copies: the document then needs only one more buffer of its exact size.
class EncodedRows {
 public:
  // Contiguous room for n bytes; the caller writes exactly n.
  std::uint8_t* append(std::size_t n);
  void end_row() { ++count_; }
  std::uint64_t count() const { return count_; }
  std::size_t size() const { return size_; }
  void copy_to(std::uint8_t* out) const;

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  struct Chunk {
    std::unique_ptr<std::uint8_t[], Free> data;
    std::size_t used = 0, capacity = 0;
  };
  std::vector<Chunk> chunks_;
  std::size_t size_ = 0;
  std::uint64_t count_ = 0;
};

// The `sql_query` reply: a map of "columns", "rows", "rows_affected", "duration" in that order.
Bytes encode_query_document(const QueryResult& result);
Bytes encode_query_document(const std::vector<Column>& columns, const EncodedRows& rows,
                            std::optional<std::uint64_t> rows_affected, std::uint32_t duration);
// The `sql_select` reply: the bare array of rows.
Bytes encode_select_document(const RowList& rows);
Bytes encode_select_document(const EncodedRows& rows);

}  // namespace qx::db
