/*
 * Feeds a sink from text collected in parts, or from a finished row list.
 */
#include "result/row_sink.h"

#include <utility>

namespace qx::result {

void CellSink::text_end() {
  // Emptied before text() runs, so the next cell starts clean even if text() throws.
  const std::string joined = std::exchange(joined_, {});
  text(joined);
}

void send_rows(RowList& rows, RowSink& sink) {
  for (auto& row : rows) {
    for (auto& cell : row) sink.value(std::move(cell));
    sink.end_row();
    // The swap releases the row's storage now, not at the final clear().
    Row().swap(row);
  }
  rows.clear();
}

}  // namespace qx::result
