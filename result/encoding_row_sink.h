#pragma once
// Rows of a reply encoded while the reply is read: each cell goes from the reader straight into the reply's
// buffer, behind room kept for its row's header (the cell count, known at the row's end), with no row list
// between, and a long text cell goes there part by part as it is read: a cell is held once. Every
// engine that reads its rows one by one writes them through here, so here they are also offered as a running
// query's first rows.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "result/encode.h"
#include "result/row_sink.h"

namespace qx::result {

class EncodingRowSink final : public RowSink {
 public:
  // `query`: the rows of a sql_query document (room kept for its columns), else of a sql_select one. `first`
  // (when not null) is offered the rows as they come, under the columns begin() names. Rows begun under no
  // columns are not offered: a reply that names its columns after its rows shows them only at its end.
  explicit EncodingRowSink(bool query, std::shared_ptr<FirstRows> first = nullptr)
      : query_(query), first_(std::move(first)) {
    start_row();
  }

  void begin(const std::vector<Column>& known) override;
  // Inline for the usual row: fewer than 256 cells, under a header of that length, and no text in parts.
  [[gnu::always_inline]] void end_row() override {
    if (head_ != 2 || cells_ >= 256 || text_open_) [[unlikely]]
      return end_row_general();
    std::uint8_t* at = rows_.at(row_at_);
    at[0] = static_cast<std::uint8_t>(Family::Array);
    at[1] = static_cast<std::uint8_t>(cells_);
    rows_.end_row();
    start_row();
  }
  // The cells' calls are inline into a reader templated on this sink: a cell costs a few dozen instructions,
  // a call and its room check a good part of that.
  [[gnu::always_inline]] void null() override { *room(1) = tag::Null; }
  [[gnu::always_inline]] void boolean(bool v) override { *room(1) = v ? tag::True : tag::False; }
  [[gnu::always_inline]] void integer(std::int64_t v) override { cell(tag::I64, v); }
  [[gnu::always_inline]] void unsigned_integer(std::uint64_t v) override { cell(tag::U64, v); }
  [[gnu::always_inline]] void real(double v) override { cell(tag::F64, v); }
  [[gnu::always_inline]] void text(std::string_view v) override { text_cell<true>(v); }
  // A row ended by a reader that counted its cells itself: those it wrote through uncounted() and any others.
  // The usual row is closed and the next opened in place: the count stays in a register, and what start_row
  // sets anew is known to stand so already (no text open, the same header).
  [[gnu::always_inline]] void end_row(std::uint64_t cells) {
    if (head_ != 2 || cells >= 256 || text_open_) [[unlikely]] {
      cells_ = cells;
      return end_row_general();
    }
    std::uint8_t* at = rows_.at(row_at_);
    at[0] = static_cast<std::uint8_t>(Family::Array);
    at[1] = static_cast<std::uint8_t>(cells);
    rows_.end_row();
    cells_ = 0;
    row_at_ = rows_.size();
    rows_.append(2);
  }
  // The plain cells' calls without the sink's count of cells, for a reader that counts a row's cells itself
  // and ends the row with end_row(count): the sink's count is a load and a store per cell, the reader's a
  // register.
  class Uncounted {
   public:
    explicit Uncounted(EncodingRowSink& sink) : sink_(sink) {}
    [[gnu::always_inline]] void null() { *sink_.rows_.append(1) = tag::Null; }
    [[gnu::always_inline]] void boolean(bool v) { *sink_.rows_.append(1) = v ? tag::True : tag::False; }
    [[gnu::always_inline]] void integer(std::int64_t v) { sink_.cell<false>(tag::I64, v); }
    [[gnu::always_inline]] void unsigned_integer(std::uint64_t v) { sink_.cell<false>(tag::U64, v); }
    // integer(bits) or unsigned_integer(bits) as `as_unsigned` says, with no branch on it: for a reader
    // whose columns of either kind take the same road.
    [[gnu::always_inline]] void integer_64(bool as_unsigned, std::uint64_t bits) {
      static_assert(tag::U64 == tag::I64 + 1, "the unsigned tag follows the signed one");
      sink_.cell<false>(static_cast<std::uint8_t>(tag::I64 + as_unsigned), bits);
    }
    [[gnu::always_inline]] void real(double v) { sink_.cell<false>(tag::F64, v); }
    [[gnu::always_inline]] void text(std::string_view v) { sink_.text_cell<false>(v); }
    [[gnu::always_inline]] void text_written(std::size_t size) { sink_.text_written<false>(size); }

   private:
    EncodingRowSink& sink_;
  };
  Uncounted uncounted() { return Uncounted(*this); }
  // A short text cell written in place by a reader that copies it while it scans it: up to n (below 256)
  // bytes may be written at the returned pointer, and text_written() then ends the cell with the count that
  // was. Null where the buffer must grow first: the reader then takes the text() road.
  [[gnu::always_inline]] std::uint8_t* text_room(std::size_t n) {
    std::uint8_t* at = rows_.spare(2 + n);
    return at ? at + 2 : nullptr;
  }
  template <bool kCount = true>
  [[gnu::always_inline]] void text_written(std::size_t size) {
    if constexpr (kCount) ++cells_;
    std::uint8_t* at = rows_.take_spare(2 + size);
    at[0] = static_cast<std::uint8_t>(Family::Text);
    at[1] = static_cast<std::uint8_t>(size);
  }
  void text_part(std::string_view part) override;
  void text_end() override;
  void bytes(SqlBytes&& v) override;
  std::uint8_t* bytes_room(std::size_t n) override;
  void value(SqlValue&& v) override { Writer(room(encoded_size(v))).value(v); }
  // A cell the engine has already made a value of any kind, and keeps.
  void value(const SqlValue& v) { Writer(room(encoded_size(v))).value(v); }

  // The cells of the row being read so far, behind its header's room (good until the next call): a reader
  // that writes cells before it knows the row is sound can take them back.
  std::span<const std::uint8_t> unfinished_row() {
    return {rows_.at(row_at_ + head_), rows_.size() - row_at_ - head_};
  }
  // The bytes written so far, the unfinished row's cells last: where a cell ends, taken as it is written, for
  // a reader that takes it back. The unfinished row's cells stay where they are until it ends or is dropped.
  std::size_t written() const { return rows_.size(); }
  // Drops the cells of the row being read, as though none had come: it is neither kept nor offered.
  void drop_row() {
    rows_.truncate(row_at_);
    start_row();
  }

  // The rows since the last begin() when `sent`, else none.
  EncodedRows take(bool sent) &&;
  // The whole reply of those rows: a sql_query document under `columns`, `rows_affected` and `duration`,
  // or a sql_select one.
  ByteBuffer document(bool sent, const std::vector<Column>& columns,
                      std::optional<std::uint64_t> rows_affected, std::uint32_t duration) &&;
  ByteBuffer document(const QueryResult& result) && {
    return std::move(*this).document(true, result.columns, result.rows_affected, result.duration);
  }

 private:
  template <bool kCount = true>
  [[gnu::always_inline]] std::uint8_t* room(std::size_t n) {
    if constexpr (kCount) ++cells_;
    return rows_.append(n);
  }
  template <bool kCount>
  [[gnu::always_inline]] void text_cell(std::string_view v) {
    // The one-byte length header inline: most cells are short.
    if (v.size() >= 256) return long_text(v);  // counted, which end_row(count) makes good
    std::uint8_t* at = room<kCount>(2 + v.size());
    at[0] = static_cast<std::uint8_t>(Family::Text);
    at[1] = static_cast<std::uint8_t>(v.size());
    copy_short(at + 2, v.data(), v.size());
  }

  [[gnu::always_inline]] void start_row() {
    cells_ = 0;
    text_open_ = false;
    row_at_ = rows_.size();
    rows_.append(head_);
  }
  void end_row_general();
  void long_text(std::string_view v);
  // Up to 32 bytes as two copies of a fixed size that overlap, without a call; longer ones by memcpy, whose
  // call costs about what such a copy does.
  [[gnu::always_inline]] static void copy_short(std::uint8_t* to, const char* from, std::size_t n) {
    if (n > 32) {
      std::memcpy(to, from, n);
    } else if (n >= 16) {
      std::memcpy(to, from, 16);
      std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n != 0) {
      to[0] = static_cast<std::uint8_t>(from[0]);
      to[n / 2] = static_cast<std::uint8_t>(from[n / 2]);
      to[n - 1] = static_cast<std::uint8_t>(from[n - 1]);
    }
  }
  template <bool kCount = true, class T>
  [[gnu::always_inline]] void cell(std::uint8_t t, T v) {
    Writer(room<kCount>(1 + sizeof v)).fixed(t, v);
  }

  bool query_;
  std::shared_ptr<FirstRows> first_;
  EncodedRows rows_{0};
  // The row being read starts at row_at_ in rows_, with head_ bytes kept for its header: as long as the last
  // row's, so that the cells move only when the count needs a longer or shorter header than the row before.
  std::size_t row_at_ = 0, head_ = 2;
  std::uint64_t cells_ = 0;
  // A text cell given in parts: where its header's room (the longest header) starts, and its length so far.
  bool text_open_ = false;
  std::size_t text_at_ = 0, text_size_ = 0;
};

// Calls read(sink) with the sink as an EncodingRowSink where it is one, else as it is: a reader templated on
// the sink then writes each cell through direct, inlined calls instead of one virtual call per cell.
template <class Read>
decltype(auto) with_row_sink(RowSink& sink, Read&& read) {
  if (auto* encoding = dynamic_cast<EncodingRowSink*>(&sink)) return read(*encoding);
  return read(sink);
}

}  // namespace qx::result
