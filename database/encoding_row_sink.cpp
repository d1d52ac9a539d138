/*
 * Encodes a result cell by cell into a scratch row, then copies each finished row, behind its
 * array header, into the reply buffer. begin() comes first, the cell methods fill a row, end_row()
 * closes it, and take() moves the whole buffer out.
 */
#include "database/encoding_row_sink.h"

#include "database/first_rows.h"

namespace qx::db {

void EncodingRowSink::begin(const std::vector<Column>& known) {
  rows_ = EncodedRows(query_ ? query_head_size(known) : EncodedRows::kRowsHeaderRoom);
  // Either way the rows of an earlier begin() are dropped from the first rows, as from the reply.
  if (first_ && known.empty()) first_->set_columns({});
  else rows_.show_first_rows(first_, known);
  row_.clear();
  cells_ = 0;
}

std::uint8_t* EncodingRowSink::room(std::size_t n) {
  ++cells_;
  const std::size_t at = row_.size();
  // Growing the row may move it, so a cell has to be written before the next call to room().
  row_.resize(at + n);
  return row_.data() + at;
}

void EncodingRowSink::text(std::string&& v) {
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
  // The header's size depends on the cell count, which is settled only here; that is why cells
  // wait in row_.
  Writer w(rows_.append(header_size(cells_) + row_.size()));
  w.length_header(Family::Array, cells_);
  w.raw(row_.data(), row_.size());
  rows_.end_row();
  row_.clear();
  cells_ = 0;
}

EncodedRows EncodingRowSink::take(bool sent) && {
  if (!sent) return EncodedRows();
  return std::move(rows_);
}

}  // namespace qx::db
