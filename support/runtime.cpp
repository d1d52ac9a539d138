#include "support/runtime.h"

#include <algorithm>

namespace qx {
namespace {
unsigned or_default(unsigned n) {
  return n != 0 ? n : std::max(2u, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads)
    : io_(static_cast<int>(or_default(io_threads))),
      work_(io_.get_executor()),
      pool_(or_default(blocking_threads)) {
  const unsigned n = or_default(io_threads);
  io_threads_.reserve(n);
  for (unsigned i = 0; i < n; ++i) io_threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  for (auto& t : io_threads_) t.join();
  pool_.stop();
  pool_.join();
}

}  // namespace qx
