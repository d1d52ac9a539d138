/*
 * Runs coroutines on a Runtime, cancels them from the test thread and checks how each one ends:
 * with Cancelled, TimedOut, its own error or its value. Where a task must be stopped midway, start
 * hands back a future, which leaves the test thread free to call cancel. Such a test first waits
 * on a promise, a latch or the mutex's waiter count, so the cancel meets the task at a known
 * point. The last test uses tokens alone, without a Runtime.
 */
#include "support/cancel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>

#include "support/async_mutex.h"
#include "support/runtime.h"
#include "support/timeout.h"

namespace qx {
namespace {

using namespace std::chrono_literals;

// Starts `task` under `token` and returns a future of its outcome.
template <class T>
std::future<T> start(Runtime& rt, asio::awaitable<T> task, CancelToken token) {
  auto promise = std::make_shared<std::promise<T>>();
  auto result = promise->get_future();
  // The handler may run after start has returned, so it shares ownership of the promise. `value`
  // is a pack because a void task completes without a value: set_value then gets no argument,
  // while an int task passes one.
  rt.spawn(with_cancel(std::move(task), std::move(token)), [promise](std::exception_ptr e, auto&&... value) {
    if (e) {
      promise->set_exception(e);
    } else {
      promise->set_value(std::forward<decltype(value)>(value)...);
    }
  });
  return result;
}

// Waits on an hour-long timer, which only cancellation ends; `waiting` (if any) is set once it waits.
asio::awaitable<int> wait_for_an_hour(std::promise<void>* waiting = nullptr) {
  asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
  // Set just before the wait begins, so a cancel may arrive slightly ahead of it; the tests expect
  // Cancelled either way.
  if (waiting) waiting->set_value();
  co_await timer.async_wait(asio::use_awaitable);
  co_return 1;
}

TEST(WithCancel, StopsATaskWaitingOnATimer) {
  Runtime rt(2, 1);
  CancelSource source;
  std::promise<void> waiting;
  auto result = start(rt, wait_for_an_hour(&waiting), source.token());
  waiting.get_future().wait();
  source.cancel();
  EXPECT_THROW(result.get(), Cancelled);
}

TEST(WithCancel, StopsATaskWaitingForTheMutexAndKeepsTheQueueInOrder) {
  Runtime rt(2, 1);
  AsyncMutex m;
  auto held = rt.block_on(m.lock());

  // Both coroutines reach `m` through this closure, so it must outlive them.
  auto locker = [&](int id) -> asio::awaitable<int> {
    auto lock = co_await m.lock();
    co_return id;
  };
  CancelSource source;
  // Started alone and seen in the queue before the second locker starts, so the waiter to be
  // cancelled is the one at the front.
  auto cancelled = start(rt, locker(1), source.token());
  while (m.waiting() < 1) std::this_thread::yield();
  auto behind = start(rt, locker(2), CancelToken());
  while (m.waiting() < 2) std::this_thread::yield();

  source.cancel();
  EXPECT_THROW(cancelled.get(), Cancelled);
  // Read only after the cancelled task has ended: the count has gone from 2 to 1, leaving
  // locker(2).
  EXPECT_EQ(m.waiting(), 1u);

  held.unlock();
  EXPECT_EQ(behind.get(), 2);
  EXPECT_TRUE(m.try_lock().has_value()) << "the cancelled waiter must not keep the lock";
}

TEST(WithCancel, AlreadyCancelledTokenNeverStartsTheTask) {
  Runtime rt(1, 1);
  CancelSource source;
  source.cancel();
  bool ran = false;
  auto task = [&]() -> asio::awaitable<void> {
    ran = true;
    co_return;
  };
  // Calling task() only creates the coroutine; its body would run once awaited, so `ran` shows
  // whether with_cancel awaited it.
  EXPECT_THROW(rt.block_on(with_cancel(task(), source.token())), Cancelled);
  EXPECT_FALSE(ran);
}

TEST(WithCancel, BlockingWorkFinishesThenTheTaskStopsAtItsNextAwait) {
  Runtime rt(2, 1);
  CancelSource source;
  std::promise<void> release;
  std::latch in_pool(1);
  bool reached_after = false;
  auto task = [&]() -> asio::awaitable<void> {
    co_await rt.run_blocking([&] {
      in_pool.count_down();
      release.get_future().wait();
    });
    // The first await after the blocking work, and so the place where the pending cancellation
    // surfaces.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    reached_after = true;
  };
  auto result = start(rt, task(), source.token());
  in_pool.wait();
  // Cancelling before the release matters: released first, the task could run to its end and
  // result.get() would not throw.
  source.cancel();
  release.set_value();
  EXPECT_THROW(result.get(), Cancelled);
  EXPECT_FALSE(reached_after);
}

TEST(WithCancel, PassesValuesAndOwnErrorsThroughWhenNotCancelled) {
  Runtime rt(2, 1);
  CancelSource source;
  auto value = []() -> asio::awaitable<std::string> { co_return "done"; };
  EXPECT_EQ(rt.block_on(with_cancel(value(), source.token())), "done");
  auto failing = []() -> asio::awaitable<void> {
    throw std::runtime_error("own error");
    // Never reached, but it makes the lambda a coroutine, so the error appears when the task is
    // awaited and not when failing() is called.
    co_return;
  };
  EXPECT_THROW(rt.block_on(with_cancel(failing(), source.token())), std::runtime_error);
  source.cancel();  // after the tasks ended: nothing left to cancel
  EXPECT_TRUE(source.cancelled());
}

TEST(WithCancel, OuterCancellationReachesTheInnerTask) {
  Runtime rt(2, 1);
  CancelSource outer;
  std::promise<void> waiting;
  auto middle = [&]() -> asio::awaitable<int> {
    // The inner call gets an empty token, so only a cancellation passed down from the outer
    // with_cancel can end the timer.
    co_return co_await with_cancel(wait_for_an_hour(&waiting), {});
  };
  auto result = start(rt, middle(), outer.token());
  waiting.get_future().wait();
  outer.cancel();
  EXPECT_THROW(result.get(), Cancelled);
}

TEST(WithTimeout, StopsASlowTaskAndPassesAFastOne) {
  Runtime rt(2, 1);
  EXPECT_THROW(rt.block_on(with_timeout(wait_for_an_hour(), 5ms)), TimedOut);

  auto fast = []() -> asio::awaitable<int> { co_return 2; };
  // The one-hour limit must not hold back a result that is ready: block_on returns as soon as the
  // task is done.
  EXPECT_EQ(rt.block_on(with_timeout(fast(), 1h)), 2);

  auto failing = []() -> asio::awaitable<void> {
    throw std::runtime_error("own error");
    co_return;
  };
  EXPECT_THROW(rt.block_on(with_timeout(failing(), 1h)), std::runtime_error);
}

TEST(WithTimeout, CancellingTheTokenIsNotATimeOut) {
  Runtime rt(2, 1);
  CancelSource source;
  std::promise<void> waiting;
  // The source's token goes to with_timeout and an empty one to start, so the Cancelled seen below
  // has to come out of with_timeout itself.
  auto result = start(rt, with_timeout(wait_for_an_hour(&waiting), 1h, source.token()), CancelToken());
  waiting.get_future().wait();
  source.cancel();
  EXPECT_THROW(result.get(), Cancelled);
}

TEST(CancelToken, CallbacksRunOnceAndOnlyWhileRegistered) {
  CancelSource source;
  const auto token = source.token();
  int kept = 0, dropped = 0;
  // The returned registration has to be held, since the callback stays registered only as long as
  // it lives.
  auto registration = token.on_cancel([&] { ++kept; });
  static_cast<void>(token.on_cancel([&] { ++dropped; }));  // registration dropped at once
  EXPECT_FALSE(token.cancelled());
  source.cancel();
  // A second cancel changes nothing, so `kept` stays at 1.
  source.cancel();
  EXPECT_TRUE(token.cancelled());
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);

  int late = 0;
  auto after = token.on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1) << "registering on a cancelled token runs at once";
  EXPECT_FALSE(CancelToken().cancelled());
  EXPECT_THROW(token.throw_if_cancelled(), Cancelled);
  EXPECT_STREQ(Cancelled().what(), "cancelled");
}

}  // namespace
}  // namespace qx
