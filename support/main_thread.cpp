#include "support/main_thread.h"

namespace qx {

LoopMainThread::~LoopMainThread() {
  while (waking_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

void LoopMainThread::post(std::function<void()> fn) {
  // Notified after unlocking, so that the woken loop does not wait again for this thread's lock (two
  // wake-ups instead of one). The loop may run the function, stop and be destroyed before the notify
  // returns: the count, raised before the function is visible, holds the destructor until then.
  waking_.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  ready_.notify_one();
  waking_.fetch_sub(1, std::memory_order_release);
}

void LoopMainThread::run() {
  std::unique_lock lock(mutex_);
  runner_ = std::this_thread::get_id();
  for (;;) {
    ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    fn();
    lock.lock();
  }
  stopping_ = false;  // a stop() that came before run() still counts, once
  runner_ = {};
}

void LoopMainThread::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  ready_.notify_all();
}

std::size_t LoopMainThread::poll() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    runner_ = std::this_thread::get_id();
  }
  for (auto& fn : batch) fn();
  std::lock_guard lock(mutex_);
  runner_ = {};
  return batch.size();
}

bool LoopMainThread::in_main_thread() const {
  std::lock_guard lock(mutex_);
  return runner_ == std::this_thread::get_id();
}

}  // namespace qx
