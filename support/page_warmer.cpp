/*
 * Populates a buffer's pages from a worker thread. ahead() sets the window from done_ to wanted_
 * under the mutex; run() takes it piece by piece and calls the kernel unlocked, with busy_ raised
 * so that forget() can wait that call out.
 */
#include "support/page_warmer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace qx {
namespace {

constexpr std::size_t kPage = 4096;
// One call's share: small enough that forget() waits little, large enough to cover a huge page.
constexpr std::size_t kPiece = std::size_t{2} << 20;

}  // namespace

PageWarmer::PageWarmer() : thread_([this] { run(); }) {}

PageWarmer::~PageWarmer() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void PageWarmer::ahead(std::uint8_t* base, std::size_t from, std::size_t to) {
  {
    std::lock_guard lock(mutex_);
    if (unsupported_) return;
    if (base != base_) {
      base_ = base;
      done_ = wanted_ = from & ~(kPage - 1);
    }
    done_ = std::max(done_, from & ~(kPage - 1));
    // Rounded down: 5000 to 10000 on a new base gives 4096 to 8192; the partial last page waits
    // for a later call.
    wanted_ = std::max(wanted_, to & ~(kPage - 1));
  }
  changed_.notify_all();
}

void PageWarmer::forget() {
  std::unique_lock lock(mutex_);
  base_ = nullptr;
  done_ = wanted_ = 0;
  changed_.wait(lock, [&] { return !busy_; });
}

void PageWarmer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || (base_ && done_ < wanted_); });
    if (stop_) return;
    std::uint8_t* const base = base_;
    const std::size_t from = done_, to = std::min(wanted_, done_ + kPiece);
    busy_ = true;
    lock.unlock();
    const bool refused = ::madvise(base + from, to - from, MADV_POPULATE_WRITE) != 0 && errno == EINVAL;
    lock.lock();
    busy_ = false;
    if (refused) unsupported_ = true;  // a kernel without it: the writer faults its pages in itself
    // While unlocked, the base may have changed or ahead() may have moved done_ past this piece.
    // Other errors advance too, so a failed piece is not retried.
    if (base_ == base) done_ = unsupported_ ? wanted_ : std::max(done_, to);
    changed_.notify_all();
  }
}

}  // namespace qx
