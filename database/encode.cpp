/*
 * Encodes query results into the compact tagged format in two passes: the first adds up the exact
 * size, the second writes into one buffer of that size. The Writer checks no bounds, so each size
 * function must count exactly what its writing counterpart emits, and a change to one needs the
 * same change in the other. The document templates accept either a RowList, encoded here cell by
 * cell, or EncodedRows, whose bytes are gathered beforehand and only copied. Lengths that do not
 * fit are refused in the size pass, before the document's buffer exists.
 */
#include "database/encode.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>

#include "database/error.h"
#include "database/overload.h"

namespace qx::db {
namespace {

constexpr std::uint64_t kLengthLimit = std::uint64_t{1} << 32;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Two huge pages, 4 MiB: the smallest chunk EncodedRows allocates.
constexpr std::size_t kChunk = 2 * kHugePage;

// Large replies are written once, front to back: backing them with huge pages saves most of the page faults,
// which otherwise cost more than the encoding itself.
void prefer_huge_pages(void* data, std::size_t n) {
  // The start is rounded up and the end down, so only whole huge pages inside the block are
  // advised. For a block from 3 MiB to 7 MiB that is the range from 4 to 6 MiB. The call is a
  // hint, so its result is not looked at.
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + n) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// A buffer of exactly n bytes; reserved first so that the advice comes before the pages are touched.
Bytes exact_buffer(std::size_t n) {
  Bytes out;
  out.reserve(n);
  // A block of at least two huge pages contains a whole aligned one wherever it starts. The resize
  // below zero-fills and so touches the pages, but it stays within the reserved capacity and keeps
  // the advised memory.
  if (n >= 2 * kHugePage) prefer_huge_pages(out.data(), n);
  out.resize(n);
  return out;
}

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

// The stored rows already include their own array headers, so only the outer header is added.
std::size_t rows_size(const EncodedRows& rows) { return header_size(rows.count()) + rows.size(); }

void write_rows(Writer& w, const EncodedRows& rows) {
  w.length_header(Family::Array, rows.count());
  // The copy goes around the writer, which must then be moved past the bytes by hand.
  rows.copy_to(w.position());
  w.advance(rows.size());
}

// Lays out the four-entry query document around the rows item (a RowList or EncodedRows).
template <class Rows>
Bytes query_document(const std::vector<Column>& columns, const Rows& rows,
                     std::optional<std::uint64_t> rows_affected, std::uint32_t duration) {
  // Follows the writes below item by item: the 2 is the short map header, and the text sizes are
  // the key lengths, 7 for "columns".
  std::size_t size = 2 + text_size(7) + header_size(columns.size());
  for (const auto& c : columns) size += 2 + text_size(4) + text_size(8) + text_size(c.name.size()) + text_size(c.datatype.size());
  // A present rows_affected takes a tag and eight bytes, a null one only its tag; duration is a
  // tag and four bytes. With no columns, no rows and a null count the total is 13 + 39 = 52 bytes.
  size += text_size(4) + rows_size(rows) + text_size(13) + (rows_affected ? 9 : 1) + text_size(8) + 5;

  Bytes out = exact_buffer(size);
  Writer w(out.data());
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
  write_rows(w, rows);
  w.str("rows_affected");
  if (rows_affected) {
    w.u64(*rows_affected);
  } else {
    w.byte(tag::Null);
  }
  w.str("duration");
  w.u32(duration);
  return out;
}

// An empty result is just two bytes, the short array tag and a zero count.
template <class Rows>
Bytes select_document(const Rows& rows) {
  Bytes out = exact_buffer(rows_size(rows));
  Writer w(out.data());
  write_rows(w, rows);
  return out;
}

}  // namespace

// One tag byte plus the length field: 255 needs 2 bytes, 256 needs 3 and 65536 needs 5. The
// thresholds must match those in Writer::length_header.
std::size_t header_size(std::uint64_t length) {
  if (length < 256) return 2;
  if (length < 65536) return 3;
  if (length < kLengthLimit) return 5;
  throw DatabaseCommandError::other("Result too large to encode: a length of " + std::to_string(length) +
                                    " does not fit in 32 bits");
}

std::size_t text_size(std::size_t length) { return header_size(length) + length; }

// The last, generic lambda takes the numeric types, so an int64 counts 9 bytes. Null and bool have
// their own cases because their tag alone holds the value.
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
                   // The parameter hides the member function of the same name, hence the explicit
                   // "this".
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

std::uint8_t* EncodedRows::append(std::size_t n) {
  // A request is never split: when the rest of the last chunk is too small it stays unused and a
  // new chunk starts.
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < n) {
    // Rounded up to whole huge pages, because aligned_alloc wants a size that is a multiple of the
    // alignment. A request of 100 bytes gets 4 MiB, one of 5 MiB gets 6 MiB.
    std::size_t capacity = (std::max(kChunk, n) + kHugePage - 1) & ~(kHugePage - 1);
    auto* data = static_cast<std::uint8_t*>(std::aligned_alloc(kHugePage, capacity));
    if (!data) throw std::bad_alloc();
    prefer_huge_pages(data, capacity);
    chunks_.push_back({std::unique_ptr<std::uint8_t[], Free>(data), 0, capacity});
  }
  auto& chunk = chunks_.back();
  auto* at = chunk.data.get() + chunk.used;
  // The room counts as used before the caller has filled it, so all of it must be written before
  // copy_to runs. Adding chunks moves only their owning pointers, so earlier addresses stay valid.
  chunk.used += n;
  size_ += n;
  return at;
}

void EncodedRows::copy_to(std::uint8_t* out) const {
  for (const auto& chunk : chunks_) {
    // Copies only the used part of each chunk, in the order of appending, so unused tails leave no
    // gaps. The target needs room for size() bytes.
    std::memcpy(out, chunk.data.get(), chunk.used);
    out += chunk.used;
  }
}

Bytes encode_query_document(const QueryResult& result) {
  return query_document(result.columns, result.rows, result.rows_affected, result.duration);
}

Bytes encode_query_document(const std::vector<Column>& columns, const EncodedRows& rows,
                            std::optional<std::uint64_t> rows_affected, std::uint32_t duration) {
  return query_document(columns, rows, rows_affected, duration);
}

Bytes encode_select_document(const RowList& rows) { return select_document(rows); }

Bytes encode_select_document(const EncodedRows& rows) { return select_document(rows); }

}  // namespace qx::db
