#pragma once

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "support/cancel.h"

namespace qx {

class TimedOut : public std::exception {
 public:
  const char* what() const noexcept override { return "timed out"; }
};

// Awaits `task` for at most `limit`; past it the task is cancelled as by with_cancel and this throws
// TimedOut. A Cancelled from `token` (if given) keeps its own meaning.
template <class T>
asio::awaitable<T> with_timeout(asio::awaitable<T> task, std::chrono::steady_clock::duration limit,
                                CancelToken token = {}) {
  CancelSource source;
  auto forward = token.on_cancel([source]() mutable { source.cancel(); });
  // The timer lives on its own strand so that its cancel below never races its completion.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto timer = std::make_shared<asio::steady_timer>(strand, limit);
  auto expired = std::make_shared<std::atomic<bool>>(false);
  timer->async_wait([source, expired](std::error_code ec) mutable {
    if (ec) return;
    expired->store(true);
    source.cancel();
  });
  struct StopTimer {
    std::shared_ptr<asio::steady_timer> timer;
    asio::strand<asio::any_io_executor> strand;
    ~StopTimer() {
      asio::post(strand, [t = timer] { t->cancel(); });
    }
  } stop{timer, strand};
  try {
    if constexpr (std::is_void_v<T>) {
      co_await with_cancel(std::move(task), source.token());
    } else {
      co_return co_await with_cancel(std::move(task), source.token());
    }
  } catch (const Cancelled&) {
    if (expired->load() && !token.cancelled()) throw TimedOut();
    throw;
  }
}

// "timed out after 30 s {step}": how a bounded wait says how long it waited and for what. The limit shows in
// whole seconds, or in milliseconds when it is not a whole number of seconds.
inline std::string timed_out_after(std::chrono::steady_clock::duration limit, std::string_view step) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(limit).count();
  std::string text = "timed out after ";
  text += ms % 1000 == 0 ? std::to_string(ms / 1000) + " s " : std::to_string(ms) + " ms ";
  text += step;
  return text;
}

}  // namespace qx
