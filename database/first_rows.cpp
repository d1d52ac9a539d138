/*
 * Tracks how much of a growing row buffer counts as its first rows, and once they are wanted
 * copies that prefix into a separate document. EncodedRows passes its whole buffer to offer() and
 * drops its reference when the answer is false.
 */
#include "database/first_rows.h"

#include <cstring>

#include "database/encode.h"

namespace qx::db {

void FirstRows::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
}

bool FirstRows::offer(std::span<const std::uint8_t> rows, std::uint64_t count) {
  // The first offer may exceed kMaxRows, as a run of rows is not split here. With 150 rows kept,
  // an offer of 210 leaves kept_ at 150.
  if ((kept_ == 0 || count <= kMaxRows) && rows.size() <= kMaxBytes) {
    kept_ = count;
    kept_end_ = rows.size();
  } else if (kept_ == 0) {
    return false;
  }
  if (!wanted_.load(std::memory_order_relaxed)) return true;
  send(rows.first(kept_end_));
  return false;
}

void FirstRows::send(std::span<const std::uint8_t> rows) {
  EncodedRows copy(query_head_size(columns_));
  if (!rows.empty()) std::memcpy(copy.append(rows.size()), rows.data(), rows.size());
  copy.end_rows(kept_);
  ByteBuffer document =
      encode_query_document(columns_, std::move(copy), std::nullopt, elapsed_millis(start_ns_));
  // stop() takes the same mutex, so no delivery is running once it returns; deliver_ must
  // therefore not call stop() itself.
  std::lock_guard lock(mutex_);
  if (!stopped_) deliver_(std::move(document));
}

void EncodedRows::offer_first_rows() {
  if (!first_->offer(buffer_.span(), count_)) first_.reset();
}

void EncodedRows::show_first_rows(std::shared_ptr<FirstRows> to, std::vector<Column> columns) {
  if (!to) return;
  to->set_columns(std::move(columns));
  first_ = std::move(to);
}

}  // namespace qx::db
