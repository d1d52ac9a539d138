#include "support/async_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "support/runtime.h"

namespace qx {
namespace {

// Waits until `n` tasks are queued on `m`. Waiters cannot signal "queued" themselves: they are suspended.
void wait_for_waiters(const AsyncMutex& m, std::size_t n) {
  while (m.waiting() < n) std::this_thread::yield();
}

TEST(AsyncMutex, GrantsInRequestOrderUnderContention) {
  Runtime rt(4, 2);
  AsyncMutex m;
  auto held = rt.block_on(m.lock());

  constexpr int kTasks = 64;
  std::vector<int> order;  // written only under the lock
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::latch done(kTasks);
  // Outlives every task: a coroutine lambda's captures live in the closure, not in the coroutine frame.
  auto task = [&](int i) -> asio::awaitable<void> {
    auto lock = co_await m.lock();
    if (inside.fetch_add(1) != 0) overlapped = true;
    order.push_back(i);
    // Leave the io thread while holding the lock, so that the next owner resumes on another thread.
    co_await rt.run_blocking([] {});
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    inside.fetch_sub(1);
  };
  for (int i = 0; i < kTasks; ++i) {
    rt.spawn(task(i), [&](std::exception_ptr) { done.count_down(); });
    wait_for_waiters(m, static_cast<std::size_t>(i) + 1);
  }
  held.unlock();
  done.wait();

  EXPECT_FALSE(overlapped);
  std::vector<int> expected(kTasks);
  for (int i = 0; i < kTasks; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_TRUE(m.try_lock().has_value());
}

TEST(AsyncMutex, ExcludesUnderManyConcurrentTasks) {
  Runtime rt(4, 2);
  AsyncMutex m;
  constexpr int kTasks = 100, kRounds = 20;
  long counter = 0;  // deliberately not atomic: the mutex is what protects it
  std::latch done(kTasks);
  auto task = [&]() -> asio::awaitable<void> {
    for (int r = 0; r < kRounds; ++r) {
      auto lock = co_await m.lock();
      const long seen = counter;
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      counter = seen + 1;
    }
  };
  for (int t = 0; t < kTasks; ++t) rt.spawn(task(), [&](std::exception_ptr) { done.count_down(); });
  done.wait();
  EXPECT_EQ(counter, kTasks * kRounds);
  EXPECT_EQ(m.waiting(), 0u);
}

TEST(AsyncMutex, TryLockFailsWhileHeldAndLockReleasesOnMoveAndDestroy) {
  Runtime rt(1, 1);
  AsyncMutex m;
  auto first = m.try_lock();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(m.try_lock().has_value());

  AsyncLock moved = std::move(*first);
  EXPECT_FALSE(first->owns_lock());
  EXPECT_TRUE(moved.owns_lock());
  EXPECT_FALSE(m.try_lock().has_value());

  moved.unlock();
  EXPECT_FALSE(moved.owns_lock());
  {
    auto again = m.try_lock();
    EXPECT_TRUE(again.has_value());
  }
  EXPECT_TRUE(rt.block_on(m.lock()).owns_lock());
}

}  // namespace
}  // namespace qx
