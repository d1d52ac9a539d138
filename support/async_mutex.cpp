/*
 * Lets coroutines take turns on a lock by suspending instead of blocking a thread. A task first
 * tries the lock directly and otherwise queues a waiter; unlocking resumes the front waiter, which
 * then owns the lock. The flag and queue are shared under a short-held std::mutex, and waiters are
 * resumed only after it is released.
 */
#include "support/async_mutex.h"

#include <algorithm>

#include "support/detail/completion.h"

namespace qx {

AsyncLock& AsyncLock::operator=(AsyncLock&& other) noexcept {
  if (this != &other) {
    unlock();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

void AsyncLock::unlock() {
  // The pointer is cleared first, so a second unlock() or the destructor afterwards does nothing.
  if (auto* m = std::exchange(mutex_, nullptr)) m->unlock();
}

std::optional<AsyncLock> AsyncMutex::try_lock() {
  std::lock_guard guard(state_mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return AsyncLock(this);
}

asio::awaitable<AsyncLock> AsyncMutex::lock() {
  if (auto held = try_lock()) co_return std::move(*held);
  auto queue_up = [this](auto resolve) {
    // std::function needs a copyable target, so the resolver is shared rather than moved into
    // resume.
    auto shared = std::make_shared<decltype(resolve)>(std::move(resolve));
    auto waiter = std::make_shared<Waiter>();
    waiter->resume = [shared](bool granted) {
      detail::Outcome<void> out;
      if (!granted) out.error = std::make_exception_ptr(asio::system_error(asio::error::operation_aborted));
      (*shared)(std::move(out));
    };
    // Armed before the waiter is queued: an emit comes from this task's executor, which is busy here.
    if (auto slot = shared->cancellation_slot(); slot.is_connected()) {
      // The weak pointer makes a cancellation that arrives after the waiter is gone do nothing.
      slot.assign([this, weak = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type) {
        if (auto w = weak.lock()) withdraw(w);
      });
    }
    enqueue(waiter);
  };
  co_await detail::await_outcome<void>(std::move(queue_up));
  // Ownership was handed over by unlock(); nothing between here and the guard can throw.
  co_return AsyncLock(this);
}

void AsyncMutex::enqueue(const std::shared_ptr<Waiter>& waiter) {
  {
    std::lock_guard guard(state_mutex_);
    if (locked_) {
      waiters_.push_back(waiter);
      return;
    }
    locked_ = true;  // freed between try_lock() and here
  }
  waiter->resume(true);
}

void AsyncMutex::withdraw(const std::shared_ptr<Waiter>& waiter) {
  {
    std::lock_guard guard(state_mutex_);
    // Both this and unlock() remove the waiter under state_mutex_, so only the one that finds it
    // queued resumes it.
    auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
    if (it == waiters_.end()) return;  // already granted: the task keeps the lock
    waiters_.erase(it);
  }
  waiter->resume(false);
}

void AsyncMutex::unlock() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard guard(state_mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // locked_ stays true during the handover, so try_lock() fails until the new owner unlocks.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next->resume(true);
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard guard(state_mutex_);
  return waiters_.size();
}

}  // namespace qx
