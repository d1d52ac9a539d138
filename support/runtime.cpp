#include "support/runtime.h"

#include <algorithm>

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
}  // namespace

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads)
    : io_(static_cast<int>(io_or_default(io_threads))),
      work_(io_.get_executor()),
      pool_(or_default(blocking_threads)) {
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
  work_.reset();  // the io threads return once every task has unwound and no blocking job is pending
  bool drained;
  {
    std::unique_lock lock(exit_mutex_);
    drained = exited_.wait_for(lock, kShutdownGrace, [this] { return running_ == 0; });
  }
  if (!drained) {
    io_.stop();
    pool_.stop();
  }
  for (auto& t : io_threads_) t.join();
  pool_.join();
  std::unique_lock lock(exit_mutex_);
  own_stopping_ = true;
  own_woken_.notify_all();
  exited_.wait(lock, [this] { return own_threads_ == 0; });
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
