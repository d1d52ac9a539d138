#pragma once

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "support/cancel.h"
#include "support/detail/completion.h"

namespace qx {

// GCC 12 destroys a lambda that is created inside a co_await expression twice when that co_await throws or
// its coroutine is destroyed there, so a capture that owns memory (std::string, shared_ptr, ...) is freed
// twice. Create such lambdas as named variables first:
//   auto job = [path = std::string(path)] { return read_file(path); };
//   auto bytes = co_await rt.run_blocking(std::move(job));
// Lambdas that capture only references, pointers and plain values are not affected.

// Runs fn() on `pool`; the awaiting coroutine resumes on its own executor with fn's value or exception.
// fn runs to its end even if the awaiting task is cancelled meanwhile, so it must own what it uses.
template <class Executor, class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(Executor pool, F fn) {
  return detail::await_outcome<std::invoke_result_t<F>>([pool, fn = std::move(fn)](auto resolve) mutable {
    asio::post(pool, [fn = std::move(fn), resolve = std::move(resolve)]() mutable {
      resolve(detail::capture(std::move(fn)));
    });
  });
}

// The one shared async runtime: an io_context run by worker threads, for non-blocking work only, and a
// separate pool for work that blocks (files, driver calls, hashing), so that blocking work can never
// starve the io threads.
//
// Shutdown is graceful: tasks started with spawn() or block_on() get asio's terminal cancellation, so they
// unwind through their own error paths (releasing locks, closing streams, calling their done handlers)
// rather than having their frames destroyed while suspended. Only stragglers still running after
// kShutdownGrace are destroyed that way.
class Runtime {
 public:
  static constexpr std::chrono::seconds kShutdownGrace{3};

  // 0 io threads means one; 0 blocking threads means max(2, hardware concurrency).
  explicit Runtime(unsigned io_threads = 0, unsigned blocking_threads = 0);
  // Cancels every task started through this runtime, waits for them and for blocking jobs to end (at most
  // kShutdownGrace), then stops both pools and joins every thread.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool::executor_type blocking_executor() { return pool().get_executor(); }
  bool in_io_thread() const { return work_.get_executor().running_in_this_thread(); }
  // Cancelled when the runtime shuts down.
  CancelToken shutdown_token() const { return shutdown_.token(); }

  template <class F>
  asio::awaitable<std::invoke_result_t<F>> run_blocking(F fn) {
    return qx::run_blocking(pool().get_executor(), std::move(fn));
  }

  // Runs fn() on a thread of its own, like run_blocking otherwise: for a call that mostly waits on a peer
  // that may never answer (a connect), which on the pool would hold a thread that files, SQLite and the other
  // connections' work wait for. No other job runs on that thread meanwhile; it is one left idle by an earlier
  // job (for kOwnThreadIdle) or a new one, as starting a thread costs more than a connect to a local server.
  // fn must end by itself (its own time-out); the runtime's destructor waits for it.
  template <class F>
  asio::awaitable<std::invoke_result_t<F>> run_on_own_thread(F fn) {
    return detail::await_outcome<std::invoke_result_t<F>>([this, fn = std::move(fn)](auto resolve) mutable {
      using Resolve = decltype(resolve);
      using Outcome = detail::Outcome<std::invoke_result_t<F>>;
      struct Job final : OwnJob {
        Job(F f, Resolve r) : fn(std::move(f)), done(std::move(r)) {}
        void work() override { outcome.emplace(detail::capture(std::move(fn))); }
        void answer() override { done(std::move(*outcome)); }
        F fn;
        Resolve done;
        std::optional<Outcome> outcome;
      };
      start_own_job(std::make_unique<Job>(std::move(fn), std::move(resolve)));
    });
  }

  // How long a thread of run_on_own_thread's waits for the next job before it ends.
  static constexpr std::chrono::seconds kOwnThreadIdle{10};

  // Starts `task` on the io context; done(std::exception_ptr) or done(std::exception_ptr, T) when it ends
  // (on failure T is default-constructed). At shutdown it ends with Cancelled.
  template <class T, class Done>
  void spawn(asio::awaitable<T> task, Done done) {
    if (in_io_thread()) {
      asio::co_spawn(io_, with_cancel(std::move(task), shutdown_.token()), std::move(done));
      return;
    }
    hand_in([this, task = with_cancel(std::move(task), shutdown_.token()), done = std::move(done)]() mutable {
      asio::co_spawn(io_, std::move(task), std::move(done));
    });
  }

  // Runs `task` on the io context and waits for it from a thread that is not an io thread (start-up,
  // tests); returns its value or rethrows its exception.
  template <class T>
  T block_on(asio::awaitable<T> task) {
    if (in_io_thread()) throw std::logic_error("block_on called from an io thread");
    std::promise<T> promise;
    auto result = promise.get_future();
    auto settle = [promise = std::move(promise)](detail::Outcome<T> out) mutable {
      if (out.error) {
        promise.set_exception(out.error);
      } else if constexpr (std::is_void_v<T>) {
        promise.set_value();
      } else {
        promise.set_value(std::move(*out.value));
      }
    };
    hand_in([this, task = detail::run_to_outcome(with_cancel(std::move(task), shutdown_.token()),
                                                 std::move(settle))]() mutable {
      asio::co_spawn(io_, std::move(task), asio::detached);
    });
    return result.get();
  }

 private:
  // Work handed to the io threads from another thread, queued in the inbox.
  struct Inbound {
    virtual ~Inbound() = default;
    virtual void run() = 0;
  };
  template <class F>
  void hand_in(F fn) {
    struct Job final : Inbound {
      explicit Job(F f) : fn(std::move(f)) {}
      void run() override { fn(); }
      F fn;
    };
    hand_in_job(std::make_unique<Job>(std::move(fn)));
  }
  // Queues the job and wakes an io thread, after unlocking, unless a wake is on its way already.
  void hand_in_job(std::unique_ptr<Inbound> job);
  // Runs the jobs queued so far, once the wake arrives; armed again before it takes them.
  void await_inbox();
  void close_inbox();

  struct OwnJob {
    virtual ~OwnJob() = default;
    virtual void work() = 0;    // runs fn
    virtual void answer() = 0;  // hands its outcome to the awaiting task
  };
  // Hands the job to an idle own thread, else to a new one.
  void start_own_job(std::unique_ptr<OwnJob> job);
  void own_thread(std::unique_ptr<OwnJob> job);

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  CancelSource shutdown_;
  std::vector<std::thread> io_threads_;
  std::mutex exit_mutex_;
  std::condition_variable exited_;
  unsigned running_ = 0;      // io threads whose run() has not returned
  unsigned own_threads_ = 0;  // run_on_own_thread's, not ended yet
  // Guarded by exit_mutex_: jobs handed to idle own threads and not taken yet, one per idle thread counted
  // out of own_idle_ for it; the idle threads wait on own_woken_.
  std::vector<std::unique_ptr<OwnJob>> own_jobs_;
  unsigned own_idle_ = 0;
  bool own_stopping_ = false;
  std::condition_variable own_woken_;
  // A post from another thread straight into io_ would wake the io thread while still holding the context's
  // lock, and the woken thread would then sleep again on that lock. Such work goes into this queue instead,
  // and the io thread is woken through an eventfd, written after the queue's lock is released: only the
  // first job queued since the io thread last took them writes. Closed at shutdown, after which jobs go
  // straight into io_.
  std::mutex inbox_mutex_;
  std::vector<std::unique_ptr<Inbound>> inbox_;
  bool inbox_waking_ = false, inbox_closed_ = false;
  asio::posix::stream_descriptor inbox_wake_;
  std::uint64_t inbox_count_[2] = {};  // twice the eventfd's count: its read is always short
  // The blocking pool, started by its first job: a process that never blocks (qx-invoke on a MySQL server
  // by address) never makes and ends its threads, each with its stack and its allocator's arena.
  // Inline: the fuzz programs compile the files that block without the runtime's own.
  asio::thread_pool& pool() {
    std::call_once(pool_started_, [this] {
      pool_.emplace(pool_threads_);
      pool_running_.store(true, std::memory_order_release);
    });
    return *pool_;
  }
  unsigned pool_threads_;
  std::once_flag pool_started_;
  std::atomic<bool> pool_running_{false};
  // Declared after io_ so that it is destroyed first: jobs still queued there hold io handlers.
  std::optional<asio::thread_pool> pool_;
};

}  // namespace qx
