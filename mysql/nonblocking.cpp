#include "mysql/nonblocking.h"

#include <arpa/inet.h>
#include <mysql.h>
#include <sys/socket.h>

#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>

namespace qx::mysql {
namespace {

using Clock = std::chrono::steady_clock;

// The socket as Asio sees it, for the waits of one call: the library owns the descriptor and may close it or
// open another once the call ends, so it is released, never closed, by then. Registering it with the reactor
// costs three system calls, so the waits of one call (a connect's three) share it while the library's socket
// stays the same.
class Watched {
 public:
  Watched(const asio::any_io_executor& executor, MYSQL* m)
      : fd_(static_cast<int>(mysql_get_socket(m))), socket_(executor, fd_) {}
  ~Watched() { socket_.release(); }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;
  asio::posix::stream_descriptor& operator*() { return socket_; }
  bool watches(MYSQL* m) const { return fd_ == static_cast<int>(mysql_get_socket(m)); }

 private:
  int fd_;
  asio::posix::stream_descriptor socket_;
};

enum class Came { Ready, LibraryLimit, Deadline };

// Waits for what `status` asks: the socket readable or writable, the library's own limit, `until`.
asio::awaitable<Came> wait_once(MYSQL* m, int status, std::optional<Clock::time_point> until,
                                std::optional<Watched>& watched) {
  auto executor = co_await asio::this_coro::executor;
  std::optional<Clock::time_point> limit;
  if (status & MYSQL_WAIT_TIMEOUT)
    limit = Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(m));
  const bool deadline_first = until && (!limit || *until <= *limit);
  if (deadline_first) limit = until;
  const bool on_socket = status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT);
  if (!on_socket && !limit) co_return Came::Ready;  // asked for nothing it can wait on
  asio::steady_timer timer(executor);
  if (!on_socket) {
    timer.expires_at(*limit);
    co_await timer.async_wait(asio::use_awaitable);
    co_return deadline_first ? Came::Deadline : Came::LibraryLimit;
  }
  if (!watched || !watched->watches(m)) {
    watched.reset();
    watched.emplace(executor, m);
  }
  Watched& socket = *watched;
  const auto wait = (status & MYSQL_WAIT_READ)    ? asio::posix::descriptor_base::wait_read
                    : (status & MYSQL_WAIT_WRITE) ? asio::posix::descriptor_base::wait_write
                                                  : asio::posix::descriptor_base::wait_error;
  if (!limit) {
    co_await (*socket).async_wait(wait, asio::use_awaitable);
    co_return Came::Ready;
  }
  timer.expires_at(*limit);
  // Both as plain operations, the one that ends first cancelling the other: no coroutine, no exception.
  auto [order, socket_ec, timer_ec] =
      co_await asio::experimental::make_parallel_group(
          (*socket).async_wait(wait, asio::experimental::deferred),
          timer.async_wait(asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  const std::error_code first = order[0] == 0 ? socket_ec : timer_ec;
  if (first == asio::error::operation_aborted) throw std::system_error(first);  // the task was cancelled
  if (order[0] == 0) co_return Came::Ready;
  co_return deadline_first ? Came::Deadline : Came::LibraryLimit;
}

// Ends a call cut short: with its socket shut down, every read and write the call still makes fails at once,
// so it ends within a few steps of its own.
void end_cut_short(MYSQL* m, int status, const std::function<int(int)>& next) {
  ::shutdown(static_cast<int>(mysql_get_socket(m)), SHUT_RDWR);
  for (int step = 0; status && step < 1000; ++step)
    status = next(status & ~MYSQL_WAIT_TIMEOUT ? status & ~MYSQL_WAIT_TIMEOUT : MYSQL_WAIT_TIMEOUT);
}

}  // namespace

bool opens_without_blocking(const ClientOptions& options) {
  unsigned char address[sizeof(in6_addr)];
  return !options.tls && (inet_pton(AF_INET, options.host.c_str(), address) == 1 ||
                          inet_pton(AF_INET6, options.host.c_str(), address) == 1);
}

asio::awaitable<bool> drive(MYSQL* m, int status, const std::function<int(int)>& next,
                            std::optional<Clock::time_point> until, int* waited) {
  // A call still in progress when this frame goes (a cancellation's exception, or the frame destroyed
  // unresumed at shutdown) must still end before its handle may be closed.
  struct InProgress {
    MYSQL* m;
    int& status;
    const std::function<int(int)>& next;
    ~InProgress() {
      if (status) end_cut_short(m, status, next);
    }
  } in_progress{m, status, next};
  std::optional<Watched> watched;  // released before the call is ended or answered, as declared after it
  while (status) {
    const Came came = co_await wait_once(m, status, until, watched);
    if (came == Came::Deadline) {
      if (waited) *waited = status;
      watched.reset();
      end_cut_short(m, status, next);
      status = 0;
      co_return false;
    }
    const int events = came == Came::LibraryLimit ? MYSQL_WAIT_TIMEOUT : status & ~MYSQL_WAIT_TIMEOUT;
    status = next(events);
  }
  co_return true;
}

void close_async(Handle handle, const asio::any_io_executor& executor, bool reply_unread) {
  if (!handle) return;
  if (reply_unread) {
    // The frame owns the handle: destroyed unresumed at shutdown, it still closes it.
    auto reading = [](Handle owned, asio::any_io_executor executor) -> asio::awaitable<void> {
      try {
        const ResultSink ignore{[](std::vector<Field>) {}, [](const char* const*, const unsigned long*) {}};
        co_await read_text_async(owned.get(), ignore);
      } catch (const ClientError&) {
        // Closed all the same; a lost session has nothing left to read.
      }
      close_async(std::move(owned), executor);
    };
    asio::co_spawn(executor, reading(std::move(handle), executor), asio::detached);
    return;
  }
  MYSQL* m = handle.release();
  const int status = mysql_close_start(m);
  if (!status) return;
  auto closing = [](MYSQL* m, int status) -> asio::awaitable<void> {
    const bool ended = co_await drive(m, status, [m](int events) { return mysql_close_cont(m, events); });
    (void)ended;
  };
  asio::co_spawn(executor, closing(m, status), asio::detached);
}

void close_now(Handle handle) {
  if (!handle) return;
  MYSQL* m = handle.release();
  const int status = mysql_close_start(m);
  if (status) end_cut_short(m, status, [m](int events) { return mysql_close_cont(m, events); });
}

}  // namespace qx::mysql
