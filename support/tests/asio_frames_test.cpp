// asio.hpp comes before every standard header here on purpose: that is the order in which Asio used to
// miss aligned_alloc and allocate with ::operator new, while files that include a standard header first
// free with free(). The build states the choice for every file (cmake/QxDependencies.cmake).
#include <gtest/gtest.h>

#include <array>
#include <asio.hpp>
#include <cstddef>
#include <numeric>

#include "support/async_mutex.h"
#include "support/runtime.h"

namespace qx {
namespace {

#if !defined(ASIO_HAS_STD_ALIGNED_ALLOC)
#error "every file must make the same aligned_alloc choice for Asio's recycled memory"
#endif

// A frame larger than AsyncMutex::lock's. Where Asio recycles frames, allocating it drops the smaller
// block that lock() (made in another file) left on this thread and frees it here; the handler that
// post() allocates here is recycled and freed the same way on either side.
asio::awaitable<std::size_t> larger_frame(std::size_t seed) {
  std::array<unsigned char, 2048> pad{};
  pad[seed % pad.size()] = 1;
  co_await asio::post(asio::use_awaitable);
  co_return std::accumulate(pad.begin(), pad.end(), std::size_t{0});
}

// Under AddressSanitizer a frame freed by a function of the other family stops the test.
TEST(AsioFrames, FramesMadeInOneFileAreRecycledAndFreedInAnother) {
  Runtime rt(1, 1);
  AsyncMutex mutex;
  auto task = [&]() -> asio::awaitable<std::size_t> {
    std::size_t total = 0;
    for (std::size_t i = 0; i < 200; ++i) {
      { AsyncLock lock = co_await mutex.lock(); }
      total += co_await larger_frame(i);
    }
    co_return total;
  };
  EXPECT_EQ(rt.block_on(task()), 200u);
}

}  // namespace
}  // namespace qx
