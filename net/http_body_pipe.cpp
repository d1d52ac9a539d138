/*
 * Passes body pieces from a coroutine to a blocking reader thread, with one mutex guarding the
 * shared state. fill() pushes pieces and suspends when too much lies unread; next() blocks for a
 * piece and wakes fill() once there is room. Pieces already read travel back through spent_, so
 * the response can reuse their memory.
 */
#include "net/http_body_pipe.h"

#include "support/cancel.h"

namespace qx::net {
namespace {

constexpr std::size_t kSpent = 4;  // as many as the response keeps

// Suspends until `slot` is called (at once when `ready` says so), under `mutex`.
template <class Ready>
asio::awaitable<void> wait_for(std::mutex& mutex, std::function<void()>& slot, Ready ready) {
  return qx::detail::await_outcome<void>([&mutex, &slot, ready](auto resolve) mutable {
    auto shared = std::make_shared<decltype(resolve)>(std::move(resolve));
    {
      std::lock_guard lock(mutex);
      if (!ready()) {
        // The condition is tested and the slot set under one lock, so a wake-up cannot slip in
        // between. The slot holds a single waiter.
        slot = [shared] { (*shared)({}); };
        return;
      }
    }
    (*shared)({});
  });
}

}  // namespace

std::string_view BodyPipe::next() {
  Wake wake;
  {
    std::unique_lock lock(mutex_);
    // The view handed out last ends here, as its string is now free for reuse.
    if (current_.capacity() > 0 && spent_.size() < kSpent) spent_.push_back(std::move(current_));
    current_.clear();
    arrived_.wait(lock, [&] { return !queue_.empty() || ended_; });
    // The queue is emptied before the error is looked at, so pieces that came before a failure are
    // still read.
    if (queue_.empty()) {
      if (error_) std::rethrow_exception(error_);
      return {};
    }
    current_ = std::move(queue_.front());
    queue_.pop_front();
    queued_ -= current_.size();
    if (queued_ < kWindow) wake = std::exchange(on_room_, nullptr);
  }
  // Called after unlocking, since the resumed side may need the same mutex.
  if (wake) wake();
  return current_;
}

asio::awaitable<void> BodyPipe::room() {
  return wait_for(mutex_, on_room_, [this] { return queued_ < kWindow || reader_done_; });
}

asio::awaitable<void> BodyPipe::reader_end() {
  return wait_for(mutex_, on_reader_end_, [this] { return reader_done_; });
}

bool BodyPipe::push(std::string piece) {
  bool room = false;
  {
    std::lock_guard lock(mutex_);
    queued_ += piece.size();
    queue_.push_back(std::move(piece));
    // The limit is checked after adding, so one piece may overshoot it: 1,000,000 bytes plus
    // 100,000 exceeds 1,048,576 and fill() waits.
    room = queued_ < kWindow || reader_done_;
  }
  arrived_.notify_one();
  return room;
}

bool BodyPipe::take_spent(std::vector<std::string>& spent) {
  std::lock_guard lock(mutex_);
  if (reader_done_ || ended_) return false;
  // `spent` must come in empty, as its contents become the new spent_.
  spent.swap(spent_);
  return true;
}

void BodyPipe::end(std::exception_ptr error) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    error_ = std::move(error);
  }
  arrived_.notify_one();
}

void BodyPipe::close(std::exception_ptr why) {
  {
    std::lock_guard lock(mutex_);
    // Drops unread pieces, so the reader meets the error at its next call.
    queue_.clear();
    queued_ = 0;
  }
  end(why ? why : std::make_exception_ptr(Cancelled()));
}

void BodyPipe::reader_finished() {
  Wake room, done;
  {
    std::lock_guard lock(mutex_);
    reader_done_ = true;
    room = std::exchange(on_room_, nullptr);
    done = std::exchange(on_reader_end_, nullptr);
  }
  if (room) room();
  if (done) done();
}

void BodyPipe::give_back(HttpResponse& response) {
  std::vector<std::string> spent;
  {
    std::lock_guard lock(mutex_);
    spent.swap(spent_);
    // Until the reader is done it may still hold a view of current_.
    if (reader_done_ && current_.capacity() > 0) spent.push_back(std::move(current_));
  }
  for (auto& piece : spent) response.recycle(std::move(piece));
}

asio::awaitable<void> BodyPipe::fill(HttpResponse& response) {
  // Room lasts until the next push: only the reader takes pieces out, and once done it stays done. The wait
  // is skipped while there is room, as it would go through the scheduler once more for each piece.
  bool room = true;
  std::vector<std::string> spent;
  for (;;) {
    if (!room) co_await this->room();
    if (!take_spent(spent)) co_return;
    for (auto& used : spent) response.recycle(std::move(used));
    spent.clear();
    std::optional<std::string> piece;
    try {
      auto reading = response.chunk();
      piece = co_await std::move(reading);
    } catch (const HttpError&) {
      end(std::current_exception());
      co_return;
    }
    if (!piece) {
      end(nullptr);
      co_return;
    }
    // An empty piece is skipped because next() returning empty means the end of the body.
    if (!piece->empty()) room = push(std::move(*piece));
  }
}

}  // namespace qx::net
