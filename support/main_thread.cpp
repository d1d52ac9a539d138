#include "support/main_thread.h"

namespace qx {

void LoopMainThread::post(std::function<void()> fn) {
  // Notified under the lock: once run() has taken the function, the loop may be destroyed, and this
  // thread must not touch it after unlocking.
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(fn));
  ready_.notify_one();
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
