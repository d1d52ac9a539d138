#pragma once
// An owned run of bytes that grows at its end without copying what it holds and can keep room at its front
// for a header written last. Large results are built in one of these from the first row to the last byte:
// the memory is mapped, and growing remaps the pages instead of copying them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qx {

class PageWarmer;

class ByteBuffer {
 public:
  using value_type = std::uint8_t;
  using const_iterator = const std::uint8_t*;
  using iterator = const_iterator;

  ByteBuffer() noexcept;
  // An exact copy, for small fixed replies and tests.
  explicit ByteBuffer(std::span<const std::uint8_t> bytes);
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  // Room for `n` bytes before the first byte, taken back later with prepend(). Only on an empty buffer.
  void reserve_front(std::size_t n);
  std::size_t front_room() const { return begin_; }
  // The next n bytes at the end, uninitialised; the caller writes all of them.
  // Inline while the room is there and no warming is due: an encoded reply extends once or more per cell.
  [[gnu::always_inline]] std::uint8_t* extend(std::size_t n) {
    if (end_ + n >= fast_end_) return extend_slow(n);
    std::uint8_t* at = base_ + end_;
    end_ += n;
    return at;
  }
  // Where the next bytes go while n of them fit with no growth or warming due, else null: a writer that
  // learns how many it wrote only while writing them (a short text scanned and copied in one pass) writes
  // there and then takes its count, at most n, with take_spare(), which checks nothing again.
  [[gnu::always_inline]] std::uint8_t* spare(std::size_t n) {
    return end_ + n >= fast_end_ ? nullptr : base_ + end_;
  }
  [[gnu::always_inline]] std::uint8_t* take_spare(std::size_t n) {
    std::uint8_t* at = base_ + end_;
    end_ += n;
    return at;
  }
  // n bytes taken from the front room (n <= front_room()), uninitialised, now the first bytes.
  std::uint8_t* prepend(std::size_t n);
  // Keeps the first `size` bytes (size <= size()); the room after them stays for extend().
  void truncate(std::size_t size) { end_ = begin_ + std::min(size, end_ - begin_); }
  // Gives the whole pages among bytes [from, to) back to the system, for bytes that were copied elsewhere and
  // are not read again: those pages read as zeros after (the bytes at the range's ends stay).
  void release(std::size_t from, std::size_t to);

  const std::uint8_t* data() const { return base_ + begin_; }
  std::uint8_t* data() { return base_ + begin_; }
  std::size_t size() const { return end_ - begin_; }
  bool empty() const { return end_ == begin_; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return base_ + end_; }
  std::span<const std::uint8_t> span() const { return {data(), size()}; }
  std::vector<std::uint8_t> to_vector() const { return {begin(), end()}; }

  friend bool operator==(const ByteBuffer& a, const ByteBuffer& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  std::uint8_t* extend_slow(std::size_t n);
  void grow_to(std::size_t capacity);
  void warm_ahead();

  static constexpr std::size_t kNoneReleased = SIZE_MAX;

  std::uint8_t* base_ = nullptr;
  std::size_t capacity_ = 0, begin_ = 0, end_ = 0;
  // The first bytes of a kept mapping taken over whose pages are still there (not warmed again), and the
  // first byte of a page given back with release(), where they end.
  std::size_t resident_ = 0, released_ = kNoneReleased;
  // Once the buffer is large, its next pages are faulted in ahead of the writing; asked again whenever the
  // end passes warm_at_.
  std::unique_ptr<PageWarmer> warmer_;
  std::size_t warm_at_ = 0;
  // The least of capacity_ + 1 and warm_at_, so that extend() makes one comparison; 0 until the first
  // extend_slow().
  std::size_t fast_end_ = 0;
};

}  // namespace qx
