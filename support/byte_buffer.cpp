#include "support/byte_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "support/page_warmer.h"

namespace qx {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kFirstCapacity = std::size_t{64} << 10;
// A buffer of at most this capacity (most replies: a few rows, a status) lives on the heap. A mapping of its
// own would cost a mmap, the page faults of fresh zeroed pages and a munmap each time, and the munmap of
// pages that the io thread wrote and the main thread read interrupts every processor that ran either. Past
// it, the bytes move once into a mapping, which then grows without copying.
constexpr std::size_t kHeapAtMost = kFirstCapacity;
bool on_heap(std::size_t capacity) {
  return capacity <= kHeapAtMost;
}
// A buffer this large gets its pages faulted in ahead of the writing, this far ahead.
constexpr std::size_t kWarmFrom = std::size_t{4} << 20;
constexpr std::size_t kWarmLead = std::size_t{4} << 20;

// Large replies are written once, front to back: huge pages save most of the page faults, which otherwise
// cost more than the encoding itself. The advice covers the whole mapping: advice on a part would split it,
// and mremap refuses to move a split mapping.
void prefer_huge_pages(std::uint8_t* data, std::size_t size) {
  madvise(data, size, MADV_HUGEPAGE);
}

// The mapping of the last large buffer to go, kept for the next one: a connection's replies come one after
// another, and fresh pages cost the kernel's zeroing and a fault each, often more than the encoding. One
// mapping is kept, its pages past the bytes that were written given back, when at most kKeepAtMost of it was
// written: that is what an idle program may hold after a large reply (the reply itself was held at its peak),
// and it covers the replies of a million rows that are read one after another. The kernel may take those
// pages back whenever memory is short.
constexpr std::size_t kKeepFrom = kWarmFrom;
constexpr std::size_t kKeepAtMost = std::size_t{256} << 20;

struct KeptMapping {
  std::mutex mutex;
  std::uint8_t* base = nullptr;
  std::size_t capacity = 0;
  std::size_t resident = 0;  // its first bytes whose pages stay mapped, unless the kernel took them back
};

KeptMapping& kept_mapping() {
  static KeptMapping kept;
  return kept;
}

// Keeps the mapping unless a larger one is kept already, and unmaps the other. Its first `used` bytes were
// written; the pages of its first `resident` bytes were there before (a kept mapping taken over), those from
// `released` on maybe not.
void keep_or_unmap(std::uint8_t* base, std::size_t capacity, std::size_t used, std::size_t resident,
                   std::size_t released) {
  if (on_heap(capacity)) {
    std::free(base);
    return;
  }
  const std::size_t written = std::min(capacity, (used + 4095) & ~std::size_t{4095});
  // A smaller reply over a kept mapping leaves the pages past it as they were: they still serve the next
  // large one, and the program holds no more than it did before that reply.
  const std::size_t held = std::min(capacity, std::max(written, resident));
  resident = std::min(held, released & ~std::size_t{4095});
  if (capacity >= kKeepFrom && held <= kKeepAtMost) {
    if (held < capacity) madvise(base + held, capacity - held, MADV_DONTNEED);
    // The written pages stay for the next buffer unless the machine runs short: then the kernel takes them
    // and the next write finds fresh ones. Those past them were left so before.
    madvise(base, written, MADV_FREE);
    auto& kept = kept_mapping();
    std::lock_guard lock(kept.mutex);
    if (kept.capacity <= capacity) {
      std::swap(base, kept.base);
      std::swap(capacity, kept.capacity);
      std::swap(resident, kept.resident);
    }
  }
  if (base) munmap(base, capacity);
}

struct Taken {
  std::uint8_t* base;
  std::size_t capacity, resident;
};

// The kept mapping, if any.
Taken take_kept() {
  auto& kept = kept_mapping();
  std::lock_guard lock(kept.mutex);
  return {std::exchange(kept.base, nullptr), std::exchange(kept.capacity, 0),
          std::exchange(kept.resident, 0)};
}

}  // namespace

ByteBuffer::ByteBuffer() noexcept = default;

ByteBuffer::ByteBuffer(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  std::memcpy(extend(bytes.size()), bytes.data(), bytes.size());
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      begin_(std::exchange(other.begin_, 0)),
      end_(std::exchange(other.end_, 0)),
      resident_(std::exchange(other.resident_, 0)),
      released_(std::exchange(other.released_, kNoneReleased)),
      warmer_(std::move(other.warmer_)),
      warm_at_(std::exchange(other.warm_at_, 0)),
      fast_end_(std::exchange(other.fast_end_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    ByteBuffer gone(std::move(*this));
    base_ = std::exchange(other.base_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    begin_ = std::exchange(other.begin_, 0);
    end_ = std::exchange(other.end_, 0);
    resident_ = std::exchange(other.resident_, 0);
    released_ = std::exchange(other.released_, kNoneReleased);
    warmer_ = std::move(other.warmer_);
    warm_at_ = std::exchange(other.warm_at_, 0);
    fast_end_ = std::exchange(other.fast_end_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() {
  warmer_.reset();
  if (base_) keep_or_unmap(base_, capacity_, end_, resident_, released_);
}

void ByteBuffer::grow_to(std::size_t capacity) {
  capacity = (capacity + 4095) & ~std::size_t{4095};
  if (warmer_) warmer_->forget();
  warm_at_ = fast_end_ = 0;
  if (!on_heap(capacity) && on_heap(capacity_)) {
    // Leaving the heap: the kept mapping's pages are already there, where a mapping of its own would fault in
    // and zero each page it writes, and move them at each growth.
    if (auto [kept, kept_capacity, kept_resident] = take_kept(); kept) {
      if (base_) {
        std::memcpy(kept + begin_, base_ + begin_, end_ - begin_);
        keep_or_unmap(base_, capacity_, end_, resident_, released_);
      }
      base_ = kept;
      capacity_ = kept_capacity;
      resident_ = kept_resident;
      released_ = kNoneReleased;
      if (capacity_ >= capacity) return;
    }
  }
  if (on_heap(capacity)) {
    void* p = std::realloc(base_, capacity);
    if (!p) throw std::bad_alloc();
    base_ = static_cast<std::uint8_t*>(p);
    capacity_ = capacity;
    return;
  }
  void* p = nullptr;
  if (base_ && !on_heap(capacity_)) {
    p = mremap(base_, capacity_, capacity, MREMAP_MAYMOVE);
  } else {
    p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED && base_) {
      std::memcpy(static_cast<std::uint8_t*>(p) + begin_, base_ + begin_, end_ - begin_);
      std::free(base_);
    }
    resident_ = 0;
    released_ = kNoneReleased;
  }
  if (p == MAP_FAILED) throw std::bad_alloc();
  base_ = static_cast<std::uint8_t*>(p);
  if (capacity >= 2 * kHugePage) prefer_huge_pages(base_, capacity);
  capacity_ = capacity;
}

void ByteBuffer::reserve_front(std::size_t n) {
  if (end_ != begin_) throw std::logic_error("ByteBuffer::reserve_front on a buffer that holds bytes");
  if (n > capacity_) grow_to(std::max(n, kFirstCapacity));
  begin_ = end_ = n;
}

std::uint8_t* ByteBuffer::extend_slow(std::size_t n) {
  if (capacity_ - end_ < n) grow_to(std::max({end_ + n, capacity_ * 2, kFirstCapacity}));
  std::uint8_t* at = base_ + end_;
  end_ += n;
  if (end_ >= warm_at_) {
    // Below kWarmFrom no warming is due: extend() stays inline until the end gets there.
    if (end_ >= kWarmFrom)
      warm_ahead();
    else
      warm_at_ = kWarmFrom;
  }
  fast_end_ = std::min(capacity_ + 1, warm_at_);
  return at;
}

void ByteBuffer::warm_ahead() {
  // A kept mapping's pages are still there: populating them again would walk their tables (on a virtual
  // machine, a trap each) for nothing. Past them, warming starts once the writer gets there: a reply no
  // larger than the last one would leave pages warmed ahead unwritten, given back, and zeroed anew next time.
  if (const std::size_t resident = std::min(resident_, released_); end_ < resident) {
    warm_at_ = resident;
    return;
  }
  warm_at_ = end_ + kWarmLead / 2;
  try {
    if (!warmer_) warmer_ = std::make_unique<PageWarmer>();
  } catch (const std::system_error&) {
    return;  // no thread to be had: the writer faults its pages in itself
  }
  warmer_->ahead(base_, end_, std::min(capacity_, end_ + kWarmLead));
}

void ByteBuffer::release(std::size_t from, std::size_t to) {
  const auto first = (reinterpret_cast<std::uintptr_t>(data() + from) + 4095) & ~std::uintptr_t{4095};
  const auto last = reinterpret_cast<std::uintptr_t>(data() + std::min(to, size())) & ~std::uintptr_t{4095};
  if (last > first) {
    madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    released_ =
        std::min(released_, static_cast<std::size_t>(first - reinterpret_cast<std::uintptr_t>(base_)));
  }
}

std::uint8_t* ByteBuffer::prepend(std::size_t n) {
  if (n > begin_) throw std::logic_error("ByteBuffer::prepend beyond the room kept at the front");
  begin_ -= n;
  return base_ + begin_;
}

}  // namespace qx
