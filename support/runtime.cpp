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
  exited_.wait(lock, [this] { return own_threads_ == 0; });
}

void Runtime::own_thread_started() {
  std::lock_guard lock(exit_mutex_);
  ++own_threads_;
}

void Runtime::own_thread_ended() {
  std::lock_guard lock(exit_mutex_);
  if (--own_threads_ == 0) exited_.notify_all();
}

}  // namespace qx
