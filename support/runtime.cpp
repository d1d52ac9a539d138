#include "support/runtime.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace qx {
namespace {
unsigned or_default(unsigned n) {
  return n != 0 ? n : std::max(2u, std::thread::hardware_concurrency());
}

// One io thread by default: network work waits far more than it computes, and on one thread a reply
// resumes its task where it was read, without waking a second thread to watch the sockets meanwhile.
// Computing work goes to the blocking pool, sized by the processors.
unsigned io_or_default(unsigned n) {
  return n != 0 ? n : 1;
}

int new_eventfd() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  return fd;
}
}  // namespace

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads)
    : io_(static_cast<int>(io_or_default(io_threads))),
      work_(io_.get_executor()),
      inbox_wake_(io_, new_eventfd()),
      pool_threads_(or_default(blocking_threads)) {
  await_inbox();
  const unsigned n = io_or_default(io_threads);
  running_ = n;
  io_threads_.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    io_threads_.emplace_back([this] {
      io_.run();
      std::lock_guard lock(exit_mutex_);
      if (--running_ == 0) exited_.notify_all();
    });
  }
}

Runtime::~Runtime() {
  shutdown_.cancel();
  // The armed wait would keep the io threads running.
  asio::post(io_, [this] { close_inbox(); });
  work_.reset();  // the io threads return once every task has unwound and no blocking job is pending
  bool drained;
  {
    std::unique_lock lock(exit_mutex_);
    drained = exited_.wait_for(lock, kShutdownGrace, [this] { return running_ == 0; });
  }
  if (!drained) {
    io_.stop();
    if (pool_running_.load(std::memory_order_acquire)) pool_->stop();
  }
  for (auto& t : io_threads_) t.join();
  // One started later still (by a thread outside the runtime) is stopped and joined by its own destructor.
  if (pool_running_.load(std::memory_order_acquire)) pool_->join();
  std::unique_lock lock(exit_mutex_);
  own_stopping_ = true;
  own_woken_.notify_all();
  exited_.wait(lock, [this] { return own_threads_ == 0; });
}

void Runtime::hand_in_job(std::unique_ptr<Inbound> job) {
  bool wake = false;
  {
    std::lock_guard lock(inbox_mutex_);
    if (!inbox_closed_) {
      inbox_.push_back(std::move(job));
      wake = !std::exchange(inbox_waking_, true);
    }
  }
  if (job) {
    asio::post(io_, [job = std::move(job)] { job->run(); });
  } else if (wake) {
    const std::uint64_t one = 1;
    while (::write(inbox_wake_.native_handle(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
}

void Runtime::await_inbox() {
  // A read rather than a wait: the reactor reads the count back when the wake arrives, and a read shorter
  // than the buffer marks the eventfd drained, so arming again costs no system call. (Arming a wait re-arms
  // the descriptor in epoll, which fires again at once while the count is not zero.)
  inbox_wake_.async_read_some(asio::buffer(inbox_count_), [this](std::error_code error, std::size_t) {
    if (error) return;  // closed
    std::vector<std::unique_ptr<Inbound>> jobs;
    {
      std::lock_guard lock(inbox_mutex_);
      if (inbox_closed_) return;
      // Armed before the jobs are taken: a job queued after this writes again, and that wake finds the
      // wait armed, so none is left waiting for a wake that never comes.
      await_inbox();
      jobs.swap(inbox_);
      inbox_waking_ = false;
    }
    for (auto& job : jobs) job->run();
  });
}

void Runtime::close_inbox() {
  std::vector<std::unique_ptr<Inbound>> jobs;
  {
    std::lock_guard lock(inbox_mutex_);
    inbox_closed_ = true;
    jobs.swap(inbox_);
  }
  std::error_code ignored;
  inbox_wake_.cancel(ignored);
  for (auto& job : jobs) job->run();
}

void Runtime::start_own_job(std::unique_ptr<OwnJob> job) {
  std::unique_lock lock(exit_mutex_);
  if (own_idle_ > 0) {
    --own_idle_;
    own_jobs_.push_back(std::move(job));
    lock.unlock();
    own_woken_.notify_one();
    return;
  }
  ++own_threads_;
  lock.unlock();
  try {
    std::thread([this, job = std::move(job)]() mutable { own_thread(std::move(job)); }).detach();
  } catch (...) {
    lock.lock();
    if (--own_threads_ == 0) exited_.notify_all();
    throw;
  }
}

void Runtime::own_thread(std::unique_ptr<OwnJob> job) {
  for (;;) {
    job->work();
    {
      // Idle before the answer, so that whatever the answer lets run next finds this thread free.
      std::lock_guard lock(exit_mutex_);
      ++own_idle_;
    }
    job->answer();
    job.reset();  // gone, with its hold on the io context, before the thread may end
    std::unique_lock lock(exit_mutex_);
    own_woken_.wait_for(lock, kOwnThreadIdle, [this] { return !own_jobs_.empty() || own_stopping_; });
    if (!own_jobs_.empty()) {
      job = std::move(own_jobs_.back());
      own_jobs_.pop_back();
      continue;
    }
    --own_idle_;  // idle for kOwnThreadIdle, or the runtime is going
    if (--own_threads_ == 0) exited_.notify_all();
    return;
  }
}

}  // namespace qx
