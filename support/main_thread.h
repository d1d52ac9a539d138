#pragma once

#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include "support/detail/completion.h"

namespace qx {

// The thread that owns the windows. The shell implements it over the GTK main loop; the core only posts.
class MainThread {
 public:
  virtual ~MainThread() = default;
  // Runs fn on the main thread, later, in posting order. Callable from any thread.
  virtual void post(std::function<void()> fn) = 0;
};

// Runs fn on the main thread; the awaiting coroutine resumes on its own executor with fn's value or
// exception. Never await this from the main thread itself while blocking it.
template <class F>
asio::awaitable<std::invoke_result_t<F>> on_main(MainThread& main, F fn) {
  return detail::await_outcome<std::invoke_result_t<F>>([&main, fn = std::move(fn)](auto resolve) mutable {
    // MainThread::post takes a copyable function; the handler is move-only.
    auto job = std::make_shared<std::pair<F, decltype(resolve)>>(std::move(fn), std::move(resolve));
    main.post([job] { job->second(detail::capture(std::move(job->first))); });
  });
}

// A plain loop standing in for the GTK main loop in tests and tools: the thread that calls run() is the
// main thread until stop().
class LoopMainThread final : public MainThread {
 public:
  LoopMainThread() = default;
  // Waits for posts still waking the loop.
  ~LoopMainThread() override;
  LoopMainThread(const LoopMainThread&) = delete;
  LoopMainThread& operator=(const LoopMainThread&) = delete;

  void post(std::function<void()> fn) override;
  // Runs posted functions in order until stop() is called.
  void run();
  // run() returns after the function in progress; functions still queued stay queued.
  void stop();
  // Runs the functions queued now on the calling thread; returns how many ran.
  std::size_t poll();
  bool in_main_thread() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread::id runner_;
  // Posts that have queued their function and not yet finished waking the loop.
  std::atomic<int> waking_{0};
};

}  // namespace qx
