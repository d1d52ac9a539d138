#pragma once

#include <asio.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "support/detail/completion.h"

namespace qx {

class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "cancelled"; }
};

namespace detail {
struct CancelState;
}

// Keeps a callback registered with a CancelToken; destroying it unregisters the callback.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&& other) noexcept;
  CancelRegistration& operator=(CancelRegistration&& other) noexcept;
  ~CancelRegistration();

 private:
  friend class CancelToken;
  CancelRegistration(std::shared_ptr<detail::CancelState> state, std::uint64_t id);
  std::shared_ptr<detail::CancelState> state_;
  std::uint64_t id_ = 0;
};

// The observing half; a default-constructed token is never cancelled.
class CancelToken {
 public:
  CancelToken() = default;
  bool cancelled() const;
  void throw_if_cancelled() const;
  // fn runs once on the thread that cancels, or at once on this thread if already cancelled. It must not
  // block: it runs while cancel() is in progress.
  [[nodiscard]] CancelRegistration on_cancel(std::function<void()> fn) const;

 private:
  friend class CancelSource;
  explicit CancelToken(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::CancelState> state_;
};

// The cancelling half; copies share one state. Cancelling twice is harmless.
class CancelSource {
 public:
  CancelSource();
  CancelToken token() const { return CancelToken(state_); }
  void cancel();
  bool cancelled() const;

 private:
  std::shared_ptr<detail::CancelState> state_;
};

namespace detail {

// Emits asio cancellation into a task running on `strand`. asio's cancellation signals are not thread-safe,
// so every emit, like every step of the task, happens on that strand.
struct CancelBridge : std::enable_shared_from_this<CancelBridge> {
  explicit CancelBridge(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
  void cancel() {
    asio::post(strand, [self = shared_from_this()] { self->signal.emit(asio::cancellation_type::terminal); });
  }
  static auto canceller(const std::shared_ptr<CancelBridge>& bridge) {
    return [weak = std::weak_ptr<CancelBridge>(bridge)](auto&&...) {
      if (auto b = weak.lock()) b->cancel();
    };
  }

  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;
  CancelRegistration registration;
};

}  // namespace detail

// Awaits `task`; when `token` is cancelled, the task's pending asio operation (timer, socket, AsyncMutex
// wait, ...) gets terminal cancellation and every later co_await in it throws, and once the task has ended
// with an error this throws Cancelled (a task that still finished with a value returns it). The task runs
// on a strand of the caller's executor. Work on the blocking pool is not interrupted: the task stops at its
// first await after that work returns. Asio cancellation of the awaiting coroutine reaches the task too.
template <class T>
asio::awaitable<T> with_cancel(asio::awaitable<T> task, CancelToken token) {
  token.throw_if_cancelled();
  auto bridge = std::make_shared<detail::CancelBridge>(asio::make_strand(co_await asio::this_coro::executor));
  auto start = [bridge, token, task = std::move(task)](auto resolve) mutable {
    if (auto outer = resolve.cancellation_slot(); outer.is_connected()) {
      outer.assign(detail::CancelBridge::canceller(bridge));
    }
    // Dispatched: the caller is suspended by now, so on its thread the fresh strand runs the task up to its
    // first suspension right here, without a turn through the io context's queue.
    asio::dispatch(
        bridge->strand, [bridge, token, task = std::move(task), resolve = std::move(resolve)]() mutable {
          // Registered first: co_spawn runs the task up to its first suspension right here, and a
          // cancel that lands meanwhile must not be missed. Its emit queues behind this handler on
          // the strand.
          bridge->registration = token.on_cancel(detail::CancelBridge::canceller(bridge));
          asio::co_spawn(bridge->strand, detail::run_to_outcome(std::move(task), std::move(resolve)),
                         asio::bind_cancellation_slot(bridge->signal.slot(), asio::detached));
        });
  };
  try {
    if constexpr (std::is_void_v<T>) {
      co_await detail::await_outcome<T>(std::move(start));
    } else {
      co_return co_await detail::await_outcome<T>(std::move(start));
    }
  } catch (...) {
    // Whatever the cancelled operation threw (operation_aborted, mostly), the caller sees one error.
    if (token.cancelled()) throw Cancelled();
    throw;
  }
}

}  // namespace qx
