#include "result/encoding_row_sink.h"

#include <algorithm>
#include <cstring>

#include "result/first_rows.h"

namespace qx::result {

void EncodingRowSink::begin(const std::vector<Column>& known) {
  rows_ = EncodedRows(query_ ? query_head_size(known) : EncodedRows::kRowsHeaderRoom);
  // Either way the rows of an earlier begin() are dropped from the first rows, as from the reply.
  if (first_ && known.empty())
    first_->set_columns({});
  else
    rows_.show_first_rows(first_, known);
  row_size_ = 0;
  cells_ = 0;
}

void EncodingRowSink::grow_row(std::size_t n) {
  const std::size_t capacity = std::max({row_size_ + n, row_capacity_ * 2, std::size_t{256}});
  auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  if (row_size_) std::memcpy(grown.get(), row_.get(), row_size_);
  row_ = std::move(grown);
  row_capacity_ = capacity;
}

void EncodingRowSink::text(std::string_view v) {
  Writer(room(text_size(v.size()))).str(v);
}

void EncodingRowSink::bytes(SqlBytes&& v) {
  Writer(room(text_size(v.size()))).blob(v.data(), v.size());
}

std::uint8_t* EncodingRowSink::bytes_room(std::size_t n) {
  Writer w(room(text_size(n)));
  w.length_header(Family::Bytes, n);
  return w.position();
}

void EncodingRowSink::end_row() {
  Writer w(rows_.append(header_size(cells_) + row_size_));
  w.length_header(Family::Array, cells_);
  w.raw(row_.get(), row_size_);
  rows_.end_row();
  row_size_ = 0;
  cells_ = 0;
}

EncodedRows EncodingRowSink::take(bool sent) && {
  if (!sent) return EncodedRows();
  return std::move(rows_);
}

ByteBuffer EncodingRowSink::document(bool sent, const std::vector<Column>& columns,
                                     std::optional<std::uint64_t> rows_affected, std::uint32_t duration) && {
  if (!query_) return encode_select_document(std::move(*this).take(sent));
  return encode_query_document(columns, std::move(*this).take(sent), rows_affected, duration);
}

}  // namespace qx::result
