/*
 * Keeps a copy of the first encoded rows and sends it at most once. Rows and the wish for them may
 * come in either order: want() sends if rows are already kept, otherwise the next offer() does.
 * done_ ends both paths and is never reset, not even by set_columns().
 */
#include "result/first_rows.h"

#include <cstring>

#include "result/encode.h"

namespace qx::result {

void FirstRows::want() {
  std::lock_guard lock(mutex_);
  wanted_ = true;
  if (!done_ && kept_rows_ > 0) send();
}

void FirstRows::stop() {
  std::lock_guard lock(mutex_);
  done_ = true;
}

void FirstRows::set_columns(std::vector<Column> columns) {
  std::lock_guard lock(mutex_);
  columns_ = std::move(columns);
  kept_.clear();
  kept_rows_ = 0;
}

bool FirstRows::offer(std::span<const std::uint8_t> rows, std::uint64_t count) {
  std::lock_guard lock(mutex_);
  if (done_) return false;
  const bool fits = (kept_rows_ == 0 || count <= kMaxRows) && rows.size() <= kMaxBytes;
  if (fits) {
    // `rows` starts at the first row each time, so only the bytes past those already kept are
    // appended.
    kept_.insert(kept_.end(), rows.begin() + static_cast<std::ptrdiff_t>(kept_.size()), rows.end());
    kept_rows_ = count;
  }
  if (kept_rows_ == 0) return false;  // the first rows alone are too large to show early
  if (wanted_) send();
  // With 150 rows kept, an offer of 250 is not copied and ends the offers, yet a later want()
  // still sends the 150.
  return fits && count < kMaxRows && !done_;
}

// deliver_ runs with the mutex held, so it must not call back into this object; in return, stop()
// waits for a delivery in progress.
void FirstRows::send() {
  done_ = true;
  EncodedRows copy(query_head_size(columns_));
  if (!kept_.empty()) std::memcpy(copy.append(kept_.size()), kept_.data(), kept_.size());
  copy.end_rows(kept_rows_);
  deliver_(encode_query_document(columns_, std::move(copy), std::nullopt, elapsed_millis(start_ns_)));
}

void EncodedRows::offer_first_rows() {
  if (!first_->offer(buffer_.span(), count_)) first_.reset();
}

void EncodedRows::show_first_rows(std::shared_ptr<FirstRows> to, std::vector<Column> columns) {
  if (!to) return;
  to->set_columns(std::move(columns));
  first_ = std::move(to);
}

}  // namespace qx::result
