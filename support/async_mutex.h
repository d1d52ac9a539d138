#pragma once

#include <asio.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace qx {

class AsyncMutex;

// Move-only ownership of an AsyncMutex; unlocks when destroyed.
class AsyncLock {
 public:
  AsyncLock() = default;
  AsyncLock(AsyncLock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  AsyncLock& operator=(AsyncLock&& other) noexcept;
  ~AsyncLock() { unlock(); }

  void unlock();
  bool owns_lock() const { return mutex_ != nullptr; }
  explicit operator bool() const { return owns_lock(); }

 private:
  friend class AsyncMutex;
  explicit AsyncLock(AsyncMutex* mutex) : mutex_(mutex) {}
  AsyncMutex* mutex_ = nullptr;
};

// A mutex for coroutines: waiting suspends the task instead of a thread, and waiters get the lock in the
// order they asked for it. On unlock the lock passes straight to the first waiter, so a newcomer can never
// barge in ahead of the queue. A wait can be cancelled (with_cancel, asio cancellation); the task then
// leaves the queue without the lock. The mutex must outlive every lock and every waiter.
class AsyncMutex {
 public:
  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  asio::awaitable<AsyncLock> lock();
  // The lock if it is free now (and nobody is queued for it).
  std::optional<AsyncLock> try_lock();

  std::size_t waiting() const;

 private:
  friend class AsyncLock;
  struct Waiter {
    std::function<void(bool granted)> resume;  // resumes the task, on its own executor
  };

  void enqueue(const std::shared_ptr<Waiter>& waiter);
  void withdraw(const std::shared_ptr<Waiter>& waiter);
  void unlock();

  mutable std::mutex state_mutex_;
  bool locked_ = false;  // true whenever waiters_ is not empty
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace qx
