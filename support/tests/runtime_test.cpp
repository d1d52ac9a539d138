#include "support/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/async_mutex.h"
#include "support/main_thread.h"

namespace qx {
namespace {

TEST(Runtime, RunBlockingReturnsValueOrExceptionOnTheIoThread) {
  Runtime rt(2, 2);
  auto task = [&]() -> asio::awaitable<int> {
    const auto pool_thread = co_await rt.run_blocking([] { return std::this_thread::get_id(); });
    EXPECT_NE(pool_thread, std::this_thread::get_id());
    EXPECT_TRUE(rt.in_io_thread());
    co_return co_await rt.run_blocking([] { return 42; });
  };
  EXPECT_EQ(rt.block_on(task()), 42);

  auto failing = [&]() -> asio::awaitable<void> {
    co_await rt.run_blocking([] { throw std::runtime_error("disk gone"); });
  };
  EXPECT_THROW(
      try { rt.block_on(failing()); } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk gone");
        throw;
      },
      std::runtime_error);
}

// The threads of this process now, from /proc.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(Runtime, BlockingPoolStartsWithItsFirstJob) {
  const std::size_t before = thread_count();
  Runtime rt(1, 3);
  auto io_only = [&]() -> asio::awaitable<int> { co_return 1; };
  EXPECT_EQ(rt.block_on(io_only()), 1);
  EXPECT_EQ(thread_count(), before + 1);  // the io thread alone

  auto blocking = [&]() -> asio::awaitable<int> { co_return co_await rt.run_blocking([] { return 2; }); };
  EXPECT_EQ(rt.block_on(blocking()), 2);
  EXPECT_EQ(thread_count(), before + 1 + 3);
  EXPECT_EQ(rt.block_on(blocking()), 2);  // the same pool
  EXPECT_EQ(thread_count(), before + 1 + 3);
}

TEST(Runtime, IoTasksRunWhileTheBlockingPoolIsSaturated) {
  Runtime rt(2, 2);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  constexpr int kBlocked = 6;  // more jobs than pool threads: some wait in the pool's queue too
  std::latch started(2);
  std::latch finished(kBlocked);
  std::atomic<int> entered{0};
  auto job = [&]() -> asio::awaitable<void> {
    co_await rt.run_blocking([&] {
      if (entered.fetch_add(1) < 2) started.count_down();
      gate.wait();
    });
  };
  for (int i = 0; i < kBlocked; ++i) rt.spawn(job(), [&](std::exception_ptr) { finished.count_down(); });
  started.wait();  // both pool threads are now stuck

  auto io_work = [&]() -> asio::awaitable<int> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
    co_await timer.async_wait(asio::use_awaitable);
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return 7;
  };
  EXPECT_EQ(rt.block_on(io_work()), 7);

  release.set_value();
  finished.wait();
}

TEST(Runtime, SpawnReportsValueOrException) {
  Runtime rt(2, 1);
  std::promise<int> value;
  rt.spawn([]() -> asio::awaitable<int> { co_return 5; }(),
           [&](std::exception_ptr e, int v) { e ? value.set_exception(e) : value.set_value(v); });
  EXPECT_EQ(value.get_future().get(), 5);

  std::promise<void> failure;
  rt.spawn(
      []() -> asio::awaitable<void> {
        throw std::logic_error("boom");
        co_return;
      }(),
      [&](std::exception_ptr e) { e ? failure.set_exception(e) : failure.set_value(); });
  EXPECT_THROW(failure.get_future().get(), std::logic_error);
}

// Tasks started from other threads reach the io thread however their starts fall against its going to sleep:
// one caller waiting for each task in turn (the io thread idle between them) and several callers at once.
// A start that lost its wake would leave its task waiting for ever.
TEST(Runtime, TasksStartedFromOtherThreadsAlwaysWakeTheIoThread) {
  constexpr auto kBound = std::chrono::seconds(30);
  for (const unsigned io_threads : {1u, 2u}) {
    Runtime rt(io_threads, 1);
    for (int i = 0; i < 3000; ++i) {
      std::promise<int> reply;
      auto answered = reply.get_future();
      rt.spawn([](int n) -> asio::awaitable<int> { co_return n; }(i),
               [&](std::exception_ptr, int n) { reply.set_value(n); });
      ASSERT_EQ(answered.wait_for(kBound), std::future_status::ready) << "start " << i << " never ran";
      ASSERT_EQ(answered.get(), i);
      if (i % 2) {
        ASSERT_EQ(rt.block_on([](int n) -> asio::awaitable<int> { co_return n; }(i)), i);
      }
    }

    // Rounds of several callers each starting one task, at moments a few microseconds apart, and all waiting
    // for the round's tasks: the starts fall at every point of the io thread's round (taking the queue,
    // running what it took, going to sleep), and a start stranded by an earlier one is not rescued by a
    // later start.
    constexpr int kCallers = 4, kRounds = 3000;
    std::atomic<int> ran{0};
    std::atomic<bool> stranded{false};
    std::barrier round(kCallers);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
      callers.emplace_back([&, c] {
        std::minstd_rand jitter(c + 1);
        for (int r = 1; r <= kRounds && !stranded; ++r) {
          round.arrive_and_wait();
          const auto start = std::chrono::steady_clock::now() + std::chrono::nanoseconds(jitter() % 20000);
          while (std::chrono::steady_clock::now() < start) {
          }
          rt.spawn([]() -> asio::awaitable<void> { co_return; }(), [&](std::exception_ptr) { ++ran; });
          const auto until = std::chrono::steady_clock::now() + kBound;
          while (ran < r * kCallers && !stranded) {
            if (std::chrono::steady_clock::now() > until && !stranded.exchange(true))
              ADD_FAILURE() << "round " << r << ": " << r * kCallers - ran << " started tasks never ran";
            std::this_thread::yield();
          }
        }
        round.arrive_and_drop();
      });
    }
    for (auto& t : callers) t.join();
    // A stranded task holds references to this frame: the runtime cannot end without it.
    if (stranded) std::abort();
  }
}

TEST(Runtime, BlockOnFromAnIoThreadIsRefused) {
  Runtime rt(1, 1);
  auto nested = [&]() -> asio::awaitable<bool> {
    try {
      rt.block_on([]() -> asio::awaitable<void> { co_return; }());
    } catch (const std::logic_error&) {
      co_return true;
    }
    co_return false;
  };
  EXPECT_TRUE(rt.block_on(nested()));
}

TEST(Runtime, ShutdownCancelsWaitingTasksAndLetsThemUnwind) {
  // Everything the tasks use outlives the runtime; the coroutine lambdas capture nothing, so their frames
  // hold all they need.
  std::promise<void> release;
  std::latch in_pool(1);
  std::atomic<bool> entered{false};
  std::optional<AsyncMutex> m;
  std::optional<AsyncLock> held;  // released only after the runtime is gone
  CancelRegistration open_gate_at_shutdown;
  std::atomic<int> ended{0}, cancelled{0};
  bool timer_task_unwound = false;
  std::latch timer_started(1);  // a task cancelled before its first step has nothing to unwind
  auto on_timer = [](bool& unwound, std::latch& started) -> asio::awaitable<void> {
    struct Flag {
      bool& set;
      ~Flag() { set = true; }
    } flag{unwound};
    started.count_down();
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await timer.async_wait(asio::use_awaitable);
  };
  auto on_mutex = [](AsyncMutex& m) -> asio::awaitable<void> { auto lock = co_await m.lock(); };
  auto on_pool = [](Runtime& rt, std::latch& in_pool, std::atomic<bool>& entered,
                    std::shared_future<void> gate) -> asio::awaitable<void> {
    // Named, not written inside the co_await: see the GCC 12 note in support/runtime.h.
    auto job = [&in_pool, &entered, gate] {
      if (!entered.exchange(true)) in_pool.count_down();
      gate.wait();
    };
    co_await rt.run_blocking(std::move(job));
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  };
  auto done = [&](std::exception_ptr e) {
    try {
      if (e) std::rethrow_exception(e);
    } catch (const Cancelled&) {
      ++cancelled;
    } catch (...) {
    }
    ++ended;
  };
  {
    Runtime rt(2, 1);
    m.emplace();
    held = m->try_lock();
    const auto gate = release.get_future().share();
    rt.spawn(on_timer(timer_task_unwound, timer_started), done);
    timer_started.wait();
    rt.spawn(on_mutex(*m), done);
    for (int i = 0; i < 4; ++i) rt.spawn(on_pool(rt, in_pool, entered, gate), done);  // 1 runs, 3 queue
    in_pool.wait();
    while (m->waiting() < 1) std::this_thread::yield();
    // The blocking job ends only once shutdown has begun, so its task has to notice the cancellation.
    open_gate_at_shutdown = rt.shutdown_token().on_cancel([&] { release.set_value(); });
  }
  EXPECT_EQ(ended, 6);
  EXPECT_EQ(cancelled, 6) << "every task sees the shutdown at its next await";
  EXPECT_TRUE(timer_task_unwound);
}

// A job on a thread of its own never waits behind another one (two that each wait for the other both end),
// a thread left idle takes the next job instead of a new one being started, and idle threads do not hold the
// runtime's end for their idle time.
TEST(Runtime, OwnThreadJobsNeverShareAThreadButReuseAnIdleOne) {
  std::optional<Runtime> rt(std::in_place, 1, 1);
  // Each job waits for the other to have started.
  auto meeting = [](Runtime& rt, std::atomic<int>& arrived) -> asio::awaitable<std::thread::id> {
    auto job = [&arrived] {
      arrived.fetch_add(1);
      arrived.notify_all();
      for (int now = arrived.load(); now < 2; now = arrived.load()) arrived.wait(now);
      return std::this_thread::get_id();
    };
    co_return co_await rt.run_on_own_thread(std::move(job));
  };
  std::atomic<int> arrived{0};
  std::promise<std::thread::id> first, second;
  auto settle = [](std::promise<std::thread::id>& p) {
    return [&p](std::exception_ptr e, std::thread::id id) {
      if (e) {
        p.set_exception(e);
      } else {
        p.set_value(id);
      }
    };
  };
  rt->spawn(meeting(*rt, arrived), settle(first));
  rt->spawn(meeting(*rt, arrived), settle(second));
  auto first_done = first.get_future(), second_done = second.get_future();
  const bool met = first_done.wait_for(std::chrono::seconds(30)) == std::future_status::ready &&
                   second_done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!met) {
    arrived.fetch_add(2);  // lets the waiting job end, so that the runtime can
    arrived.notify_all();
  }
  ASSERT_TRUE(met) << "a job waited behind another one";
  const std::set<std::thread::id> used{first_done.get(), second_done.get()};
  EXPECT_EQ(used.size(), 2u);

  // Both threads are idle now (their jobs have answered): the next jobs, one after the other, run on them.
  auto where = [](Runtime& rt) -> asio::awaitable<std::thread::id> {
    co_return co_await rt.run_on_own_thread([] { return std::this_thread::get_id(); });
  };
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(used.contains(rt->block_on(where(*rt)))) << "a new thread, job " << i;

  const auto before = std::chrono::steady_clock::now();
  rt.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, Runtime::kOwnThreadIdle / 2)
      << "the end waited for the idle threads' time-out";
}

TEST(MainThread, OnMainRunsThereAndResumesOnTheIoThread) {
  Runtime rt(2, 1);
  LoopMainThread main;
  std::thread main_thread([&] { main.run(); });

  auto task = [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await on_main(main, [&] { return main.in_main_thread(); }));
    EXPECT_TRUE(rt.in_io_thread());
    EXPECT_THROW(co_await on_main(main, [] { throw std::runtime_error("no window"); }), std::runtime_error);
    // Hops keep their order.
    std::vector<int> seen;
    for (int i = 0; i < 5; ++i) co_await on_main(main, [&seen, i] { seen.push_back(i); });
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
  };
  rt.block_on(task());
  main.stop();
  main_thread.join();
}

TEST(MainThread, LoopStopsEvenWhenStopComesFirstAndPollRunsWhatIsQueued) {
  LoopMainThread main;
  main.stop();
  main.run();  // returns at once
  int ran = 0;
  main.post([&] { ++ran; });
  main.post([&] { ran += main.in_main_thread() ? 10 : 0; });
  EXPECT_EQ(main.poll(), 2u);
  EXPECT_EQ(ran, 11);
  EXPECT_FALSE(main.in_main_thread());
}

TEST(MainThread, LoopMayGoAsSoonAsThePostedFunctionHasRun) {
  // The loop is destroyed right after running the function that stops it, while the posting thread may
  // still be waking it: the sanitized run sees a use after free if the post touches the loop too late.
  for (int i = 0; i < 2000; ++i) {
    auto main = std::make_unique<LoopMainThread>();
    std::thread poster([m = main.get()] { m->post([m] { m->stop(); }); });
    main->run();
    main.reset();
    poster.join();
  }
}

}  // namespace
}  // namespace qx
