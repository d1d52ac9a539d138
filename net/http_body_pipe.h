#pragma once
// A reply body read on another thread while it arrives: a reader that pulls pieces (a parser that cannot
// suspend) runs on a blocking pool, and the io side feeds it piece by piece. The transfer waits while
// kWindow bytes lie unread, so a large body never sits in memory whole.

#include <asio.hpp>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "net/http_client.h"
#include "support/detail/completion.h"

namespace qx::net {

class BodyPipe {
 public:
  static constexpr std::size_t kWindow = 1 << 20;

  // Reader side: the next piece, valid until the next call; empty at the end of the body. Blocks while
  // none has arrived. Throws the transfer's HttpError, or Cancelled once the io side gave up.
  std::string_view next();

  // Io side: moves the body into the pipe until it ends, fails (the reader meets the failure after the
  // pieces before it) or the reader finishes. Throws only the cancellation of its own await.
  asio::awaitable<void> fill(HttpResponse& response);
  // Ends the reader's wait: its next call throws `why`.
  void close(std::exception_ptr why);
  // Called once the reader has returned or thrown; stops fill().
  void reader_finished();
  // Completes once reader_finished() has been called.
  asio::awaitable<void> reader_end();
  // Gives the pieces the reader is done with back to `response` (HttpResponse::recycle).
  void give_back(HttpResponse& response);

 private:
  using Wake = std::function<void()>;
  asio::awaitable<void> room();  // completes while fewer than kWindow bytes are unread, or at the end
  bool push(std::string piece);  // true while there is room for more
  // The pieces read so far, for fill() to give back; false once the reader or the body has ended.
  bool take_spent(std::vector<std::string>& spent);
  void end(std::exception_ptr error);

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> queue_;
  std::size_t queued_ = 0;
  std::string current_;             // the piece the reader holds
  std::vector<std::string> spent_;  // pieces read, for fill() to give back to the response
  bool ended_ = false;
  bool reader_done_ = false;
  std::exception_ptr error_;
  Wake on_room_;        // resumes fill() once the reader caught up
  Wake on_reader_end_;  // resumes reader_end()
};

// Runs read(pipe) on `pool` over the body of `response` as it arrives, and returns its value or rethrows
// its exception. The reader may use what the caller owns: this returns only after it has ended, even when
// the awaiting task is cancelled.
template <class Pool, class Read>
auto read_body_streamed(HttpResponse& response, Pool pool, Read read)
    -> asio::awaitable<std::invoke_result_t<Read&, BodyPipe&>> {
  using T = std::invoke_result_t<Read&, BodyPipe&>;
  auto pipe = std::make_shared<BodyPipe>();
  auto outcome = std::make_shared<qx::detail::Outcome<T>>();
  asio::post(pool, [pipe, outcome, read = std::move(read)]() mutable {
    *outcome = qx::detail::capture([&]() -> T { return read(*pipe); });
    pipe->reader_finished();
  });
  std::exception_ptr failed;
  try {
    co_await pipe->fill(response);
  } catch (...) {
    failed = std::current_exception();
    pipe->close(failed);
  }
  const bool throwing = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  co_await pipe->reader_end();
  pipe->give_back(response);
  co_await asio::this_coro::throw_if_cancelled(throwing);
  if (outcome->error) std::rethrow_exception(outcome->error);
  if (failed) std::rethrow_exception(failed);
  if constexpr (!std::is_void_v<T>) co_return std::move(*outcome->value);
}

}  // namespace qx::net
