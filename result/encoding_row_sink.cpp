#include "result/encoding_row_sink.h"

#include <cstring>

#include "result/first_rows.h"

namespace qx::result {

namespace {
// The longest length header: the room a text given in parts keeps before it, its length unknown.
constexpr std::size_t kLongestHeader = 5;
}  // namespace

void EncodingRowSink::begin(const std::vector<Column>& known) {
  rows_ = EncodedRows(query_ ? query_head_size(known) : EncodedRows::kRowsHeaderRoom);
  // Either way the rows of an earlier begin() are dropped from the first rows, as from the reply.
  if (first_ && known.empty())
    first_->set_columns({});
  else
    rows_.show_first_rows(first_, known);
  head_ = header_size(known.size());
  start_row();
}

void EncodingRowSink::long_text(std::string_view v) {
  Writer(room(text_size(v.size()))).str(v);
}

void EncodingRowSink::text_part(std::string_view part) {
  if (!text_open_) {
    ++cells_;
    text_open_ = true;
    text_at_ = rows_.size();
    text_size_ = 0;
    rows_.append(kLongestHeader);
  }
  if (part.empty()) return;
  std::memcpy(rows_.append(part.size()), part.data(), part.size());
  text_size_ += part.size();
}

void EncodingRowSink::text_end() {
  if (!text_open_) return text({});
  text_open_ = false;
  // The text moves down only when its header is shorter than the room kept, which a long text's is not.
  const std::size_t need = header_size(text_size_);
  if (need < kLongestHeader) {
    std::uint8_t* at = rows_.at(text_at_);
    std::memmove(at + need, at + kLongestHeader, text_size_);
    rows_.truncate(rows_.size() - (kLongestHeader - need));
  }
  Writer(rows_.at(text_at_)).length_header(Family::Text, text_size_);
}

void EncodingRowSink::bytes(SqlBytes&& v) {
  Writer(room(text_size(v.size()))).blob(v.data(), v.size());
}

std::uint8_t* EncodingRowSink::bytes_room(std::size_t n) {
  Writer w(room(text_size(n)));
  w.length_header(Family::Bytes, n);
  return w.position();
}

void EncodingRowSink::end_row_general() {
  if (text_open_) text_end();
  const std::size_t need = header_size(cells_);
  if (need != head_) {
    const std::size_t cells = rows_.size() - row_at_ - head_;
    if (need > head_) rows_.append(need - head_);
    std::uint8_t* at = rows_.at(row_at_);
    std::memmove(at + need, at + head_, cells);
    if (need < head_) rows_.truncate(rows_.size() - (head_ - need));
    head_ = need;
  }
  Writer(rows_.at(row_at_)).length_header(Family::Array, cells_);
  rows_.end_row();
  start_row();
}

EncodedRows EncodingRowSink::take(bool sent) && {
  if (!sent) return EncodedRows();
  rows_.truncate(row_at_);  // the room of a row that never came
  return std::move(rows_);
}

ByteBuffer EncodingRowSink::document(bool sent, const std::vector<Column>& columns,
                                     std::optional<std::uint64_t> rows_affected, std::uint32_t duration) && {
  if (!query_) return encode_select_document(std::move(*this).take(sent));
  return encode_query_document(columns, std::move(*this).take(sent), rows_affected, duration);
}

}  // namespace qx::result
