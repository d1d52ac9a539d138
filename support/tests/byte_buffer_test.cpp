#include "support/byte_buffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace qx {
namespace {

TEST(ByteBuffer, KeepsEveryByteWhileGrowingAndTakesItsStartFromTheFrontRoom) {
  ByteBuffer b;
  b.reserve_front(7);
  // Pieces of varying size across many growths, one larger than everything before it.
  std::vector<std::uint8_t> want;
  for (int i = 0; i < 2000; ++i) {
    const std::size_t n = i == 1000 ? (5u << 20) : static_cast<std::size_t>(i % 97);
    std::uint8_t* at = b.extend(n);
    for (std::size_t k = 0; k < n; ++k) at[k] = static_cast<std::uint8_t>(i + k);
    for (std::size_t k = 0; k < n; ++k) want.push_back(static_cast<std::uint8_t>(i + k));
  }
  EXPECT_EQ(b.front_room(), 7u);
  std::memcpy(b.prepend(3), "abc", 3);
  want.insert(want.begin(), {'a', 'b', 'c'});
  EXPECT_EQ(b.front_room(), 4u);
  EXPECT_THROW(b.prepend(5), std::logic_error);
  ASSERT_EQ(b.size(), want.size());
  EXPECT_TRUE(b.to_vector() == want);

  ByteBuffer moved(std::move(b));
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(moved.size(), want.size());
  EXPECT_EQ(moved.data()[0], 'a');
  EXPECT_THROW(moved.reserve_front(1), std::logic_error);
  EXPECT_EQ(ByteBuffer(std::span<const std::uint8_t>(want)), moved);
}

// Past a few megabytes the pages ahead are faulted in on another thread while the buffer is written and
// moved by its growths: every byte written stays as written.
TEST(ByteBuffer, KeepsEveryByteWhileItsPagesAreFaultedInAhead) {
  ByteBuffer b;
  std::size_t total = 0;
  for (std::size_t i = 0; total < (48u << 20); ++i) {
    const std::size_t n = (i * 7919) % 65536;
    std::uint8_t* at = b.extend(n);
    for (std::size_t k = 0; k < n; ++k) at[k] = static_cast<std::uint8_t>((total + k) * 131 >> 3);
    total += n;
  }
  ASSERT_EQ(b.size(), total);
  for (std::size_t k = 0; k < total; ++k) {
    ASSERT_EQ(b.data()[k], static_cast<std::uint8_t>(k * 131 >> 3)) << k;
  }
}

// Released pages leave memory; the bytes around them, on pages the range only touches, stay as written, and
// the buffer goes on growing.
TEST(ByteBuffer, ReleasedPagesLeaveMemoryAndTheBytesAroundThemStay) {
  constexpr std::size_t kSize = std::size_t{8} << 20, kFrom = 5000, kTo = kSize - 5000;
  ByteBuffer b;
  b.reserve_front(3);
  std::uint8_t* at = b.extend(kSize);
  for (std::size_t k = 0; k < kSize; ++k) at[k] = static_cast<std::uint8_t>(k * 131 >> 3 | 1);
  const auto resident = [&](std::size_t from, std::size_t to) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(b.data() + from) & ~(page - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(b.data() + to);
    std::vector<unsigned char> pages((last - first + page - 1) / page);
    if (::mincore(reinterpret_cast<void*>(first), last - first, pages.data()) != 0) return std::size_t{0};
    std::size_t n = 0;
    for (const unsigned char p : pages) n += p & 1;
    return n * page;
  };
  b.release(kFrom, kTo);
  EXPECT_LE(resident(0, kSize), std::size_t{64} << 10);
  for (std::size_t k = 0; k < kSize; ++k) {
    if (k < kFrom || k >= kTo) {
      ASSERT_EQ(b.data()[k], static_cast<std::uint8_t>(k * 131 >> 3 | 1)) << k;
    } else if (b.data()[k] != 0) {
      // A byte in the range stays only on a page it shares with a byte outside it.
      ASSERT_TRUE(k < kFrom + 4096 || k >= kTo - 4096) << k;
    }
  }
  b.extend(kSize)[kSize - 1] = 7;
  EXPECT_EQ(b.data()[2 * kSize - 1], 7);
  EXPECT_EQ(b.data()[0], 1);
}

// A large buffer's mapping, once the buffer is gone, serves the next buffer that grows large: its pages are
// not mapped and zeroed afresh, and what that buffer held before growing stays.
TEST(ByteBuffer, TheNextLargeBufferTakesTheMappingOfTheLastOne) {
  constexpr std::size_t kLarge = std::size_t{8} << 20;
  ByteBuffer holding;  // holds whatever mapping earlier tests left, so that the one below is the one kept
  holding.extend(kLarge);
  const std::uint8_t* mapping = nullptr;
  {
    ByteBuffer a;
    std::memset(a.extend(kLarge), 0xab, kLarge);
    mapping = a.data();
  }
  ByteBuffer b;
  b.reserve_front(5);
  std::memcpy(b.extend(3), "xyz", 3);
  constexpr std::size_t kPart = kLarge / 2;  // large, and within the kept mapping
  std::uint8_t* at = b.extend(kPart);
  EXPECT_EQ(b.data() - 5, mapping);
  for (std::size_t k = 0; k < kPart; ++k) at[k] = static_cast<std::uint8_t>(k * 131 >> 3);
  std::memcpy(b.prepend(2), "uv", 2);
  ASSERT_EQ(b.size(), kPart + 5);
  EXPECT_EQ(std::memcmp(b.data(), "uvxyz", 5), 0);
  for (std::size_t k = 0; k < kPart; ++k)
    ASSERT_EQ(b.data()[5 + k], static_cast<std::uint8_t>(k * 131 >> 3)) << k;
  // Grown past the kept mapping, it still holds every byte.
  std::memset(b.extend(2 * kLarge), 1, 2 * kLarge);
  EXPECT_EQ(std::memcmp(b.data(), "uvxyz", 5), 0);
  EXPECT_EQ(b.data()[5 + kPart - 1], static_cast<std::uint8_t>((kPart - 1) * 131 >> 3));
}

// A reply of a million rows is written past a hundred MiB into a mapping twice that size: the next large
// buffer takes that mapping too, rather than faulting in and zeroing as many pages afresh.
TEST(ByteBuffer, AMappingWrittenPastAHundredMiBServesTheNextLargeBuffer) {
  constexpr std::size_t kLarge = std::size_t{8} << 20, kWritten = std::size_t{100} << 20;
  ByteBuffer holding;  // holds whatever mapping earlier tests left, so that the one below is the one kept
  holding.extend(kLarge);
  const std::uint8_t* mapping = nullptr;
  {
    ByteBuffer a;
    std::memset(a.extend(kWritten), 0xab, kWritten);
    mapping = a.data();
  }
  ByteBuffer b;
  std::memset(b.extend(kLarge), 1, kLarge);
  EXPECT_EQ(b.data(), mapping);
}

// Small replies come one after another, each written on one thread and dropped on another: their memory is
// reused, not faulted in afresh for each one, and a small reply that grows large keeps every byte.
TEST(ByteBuffer, SmallBuffersReuseTheirMemoryAndKeepTheirBytesWhenTheyGrow) {
  const auto faults = [] {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
  };
  { ByteBuffer warm(std::vector<std::uint8_t>(100, 1)); }
  [[maybe_unused]] const long before = faults();
  for (int i = 0; i < 1000; ++i) {
    ByteBuffer reply;
    reply.reserve_front(16);
    std::memset(reply.extend(200), i & 0xff, 200);
    ASSERT_EQ(reply.data()[199], i & 0xff);
  }
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's quarantine holds freed memory back from reuse on purpose.
  EXPECT_LT(faults() - before, 100);
#endif

  for (const std::size_t front : {std::size_t{0}, std::size_t{5}, std::size_t{60000}}) {
    ByteBuffer b;
    b.reserve_front(front);
    std::vector<std::uint8_t> want;
    for (std::size_t n = 1; want.size() < (std::size_t{300} << 10); n = n * 3 % 9973 + 1) {
      std::uint8_t* at = b.extend(n);
      for (std::size_t k = 0; k < n; ++k) at[k] = static_cast<std::uint8_t>(want.size() + k);
      for (std::size_t k = 0; k < n; ++k) want.push_back(static_cast<std::uint8_t>(want.size()));
    }
    EXPECT_EQ(b.front_room(), front);
    ASSERT_TRUE(b.to_vector() == want) << front;
  }
}

// The threads of this process: a buffer that warms its pages ahead has one more while it lives.
std::size_t thread_count() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory();
  return n;
}

// The kept mapping's pages are still there: a buffer growing over them faults nothing in ahead (no thread is
// started for it), and past them it does.
TEST(ByteBuffer, GrowingOverTheKeptMappingsPagesWarmsOnlyThosePastThem) {
  constexpr std::size_t kLarge = std::size_t{32} << 20, kStep = std::size_t{1} << 16;
  ByteBuffer holding;  // holds whatever mapping earlier tests left, so that the one below is the one kept
  holding.extend(std::size_t{8} << 20);
  { std::memset(ByteBuffer().extend(kLarge), 0xab, kLarge); }
  const std::size_t threads = thread_count();
  ByteBuffer b;
  for (std::size_t k = 0; k < kLarge - kStep; k += kStep) std::memset(b.extend(kStep), 1, kStep);
  EXPECT_EQ(thread_count(), threads);
  for (std::size_t k = 0; k < kLarge / 2; k += kStep) std::memset(b.extend(kStep), 2, kStep);
  EXPECT_EQ(thread_count(), threads + 1);
  EXPECT_EQ(b.data()[kLarge - kStep - 1], 1);
  EXPECT_EQ(b.data()[b.size() - 1], 2);
}

// A buffer leaving the heap takes the kept mapping, however little it then writes; the pages it did not reach
// stay there for the next large buffer, which warms none of them again.
TEST(ByteBuffer, ASmallerBufferOverTheKeptMappingLeavesThePagesPastItForTheNext) {
  constexpr std::size_t kLarge = std::size_t{32} << 20, kStep = std::size_t{1} << 16;
  ByteBuffer holding;  // holds whatever mapping earlier tests left, so that the one below is the one kept
  holding.extend(std::size_t{8} << 20);
  const std::uint8_t* mapping = nullptr;
  {
    ByteBuffer a;
    std::memset(a.extend(kLarge), 0xab, kLarge);
    mapping = a.data();
  }
  {
    ByteBuffer small;
    for (std::size_t k = 0; k < (std::size_t{1} << 20); k += kStep)
      std::memset(small.extend(kStep), 1, kStep);
    EXPECT_EQ(small.data(), mapping);
  }
  const std::size_t threads = thread_count();
  ByteBuffer b;
  for (std::size_t k = 0; k < kLarge - kStep; k += kStep) std::memset(b.extend(kStep), 2, kStep);
  EXPECT_EQ(b.data(), mapping);
  EXPECT_EQ(thread_count(), threads);
  EXPECT_EQ(b.data()[kLarge - kStep - 1], 2);
}

}  // namespace
}  // namespace qx
