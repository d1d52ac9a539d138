#pragma once

// Carrying a result computed on another thread (the blocking pool, the main thread, a strand) back to an
// awaiting coroutine, which always resumes on its own executor.

#include <asio.hpp>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace qx::detail {

template <class T>
struct Outcome {
  std::exception_ptr error;
  std::optional<T> value;  // optional so that T needs no default constructor
};

template <>
struct Outcome<void> {
  std::exception_ptr error;
};

template <class F>
auto capture(F&& fn) -> Outcome<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  Outcome<R> out;
  try {
    if constexpr (std::is_void_v<R>) {
      std::forward<F>(fn)();
    } else {
      out.value.emplace(std::forward<F>(fn)());
    }
  } catch (...) {
    out.error = std::current_exception();
  }
  return out;
}

// Move-only; call it once, from any thread. Keeps the awaiting coroutine's executor busy until then, so
// that its context does not run out of work while the result is computed elsewhere.
template <class T, class Handler>
class Resolver {
 public:
  explicit Resolver(Handler handler)
      : executor_(
            asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked)),
        handler_(std::move(handler)) {}

  // The awaiting operation's slot: whoever assigns a handler to it must only emit from the awaiting
  // coroutine's executor; completion clears it there.
  asio::cancellation_slot cancellation_slot() const {
    return asio::get_associated_cancellation_slot(handler_);
  }

  // Deferred, not posted: resolved on an io thread, the coroutine goes on there once the current handler
  // returns instead of waking another thread for it (each such hand-over costs a thread wake-up).
  void operator()(Outcome<T> outcome) {
    asio::defer(executor_, [handler = std::move(handler_), outcome = std::move(outcome)]() mutable {
      auto slot = asio::get_associated_cancellation_slot(handler);
      if (slot.is_connected() && slot.has_handler()) slot.clear();
      if constexpr (std::is_void_v<T>) {
        std::move(handler)(std::move(outcome.error));
      } else {
        std::move(handler)(std::move(outcome.error), std::move(outcome.value));
      }
    });
  }

 private:
  using TrackedExecutor = std::decay_t<decltype(asio::prefer(
      std::declval<asio::associated_executor_t<Handler>>(), asio::execution::outstanding_work.tracked))>;
  TrackedExecutor executor_;
  Handler handler_;
};

template <class T>
struct OutcomeSignature {
  using type = void(std::exception_ptr, std::optional<T>);
};
template <>
struct OutcomeSignature<void> {
  using type = void(std::exception_ptr);
};

// Suspends the calling coroutine and calls init(resolver); the coroutine resumes with the value or the
// exception that the resolver is given.
template <class T, class Init>
asio::awaitable<T> await_outcome(Init init) {
  auto initiate = [init = std::move(init)](auto handler) mutable {
    init(Resolver<T, decltype(handler)>(std::move(handler)));
  };
  using Signature = typename OutcomeSignature<T>::type;
  if constexpr (std::is_void_v<T>) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, Signature>(std::move(initiate),
                                                                             asio::use_awaitable);
  } else {
    std::optional<T> value = co_await asio::async_initiate<const asio::use_awaitable_t<>&, Signature>(
        std::move(initiate), asio::use_awaitable);
    co_return std::move(*value);
  }
}

// Awaits `task` and hands its outcome to `resolve` instead of to a caller.
template <class T, class Resolve>
asio::awaitable<void> run_to_outcome(asio::awaitable<T> task, Resolve resolve) {
  Outcome<T> out;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      out.value.emplace(co_await std::move(task));
    }
  } catch (...) {
    out.error = std::current_exception();
  }
  resolve(std::move(out));
}

}  // namespace qx::detail
