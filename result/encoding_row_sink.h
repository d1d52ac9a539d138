#pragma once
// Rows of a reply encoded while the reply is read: each cell goes from the reader straight into the reply's
// buffer (through a small row buffer, since a row's length comes first), with no row list between. Every
// engine that reads its rows one by one writes them through here, so here they are also offered as a running
// query's first rows.

#include <cstdint>
#include <memory>
#include <optional>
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
      : query_(query), first_(std::move(first)) {}

  void begin(const std::vector<Column>& known) override;
  void end_row() override;
  void null() override { *room(1) = tag::Null; }
  void boolean(bool v) override { *room(1) = v ? tag::True : tag::False; }
  void integer(std::int64_t v) override { cell(tag::I64, v); }
  void unsigned_integer(std::uint64_t v) override { cell(tag::U64, v); }
  void real(double v) override { cell(tag::F64, v); }
  void text(std::string_view v) override;
  void bytes(SqlBytes&& v) override;
  std::uint8_t* bytes_room(std::size_t n) override;
  void value(SqlValue&& v) override { Writer(room(encoded_size(v))).value(v); }
  // A cell the engine has already made a value of any kind, and keeps.
  void value(const SqlValue& v) { Writer(room(encoded_size(v))).value(v); }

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
  std::uint8_t* room(std::size_t n) {
    ++cells_;
    if (row_capacity_ - row_size_ < n) grow_row(n);
    row_size_ += n;
    return row_.get() + row_size_ - n;
  }
  void grow_row(std::size_t n);
  template <class T>
  void cell(std::uint8_t t, T v) {
    Writer(room(1 + sizeof v)).fixed(t, v);
  }

  bool query_;
  std::shared_ptr<FirstRows> first_;
  EncodedRows rows_{0};
  // The cells of the row being read; grown by doubling and never cleared, so that a cell costs no zeroing
  // and, after the first rows, no allocation.
  std::unique_ptr<std::uint8_t[]> row_;
  std::size_t row_size_ = 0, row_capacity_ = 0;
  std::uint64_t cells_ = 0;
};

}  // namespace qx::result
