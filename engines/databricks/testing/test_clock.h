#pragma once
// A clock whose sleeps end at once and move its time on by their length, so that minutes of waiting run
// in no time; every sleep is recorded.

#include <chrono>
#include <mutex>
#include <vector>

#include "engines/databricks/databricks_transport.h"

namespace qx::engines::tcli::testing {

class TestClock final : public DatabricksClock {
 public:
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return start_ + elapsed_;
  }
  asio::awaitable<void> sleep(std::chrono::milliseconds time) override {
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(time);
      elapsed_ += time;
    }
    // A real suspension point, so that cancellation still reaches a waiting task.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
  // Time that passes outside sleeps, as a slow reply would take.
  void advance(std::chrono::milliseconds time) {
    std::lock_guard lock(mutex_);
    elapsed_ += time;
  }
  std::vector<std::chrono::milliseconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::milliseconds elapsed_{0};
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace qx::engines::tcli::testing
