#pragma once
// A JSON text handed out in pieces of a fixed size, for the reader's tests and fuzzer.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>

#include "json/chunks.h"

namespace qx::json::testing {

// The text in pieces of `size` bytes (0: whole), the first of `first` bytes when that is not 0, each copied
// into memory of its own, so that a reader keeping a view of an earlier piece reads freed memory under the
// sanitizers.
class Pieces final : public ChunkStream {
 public:
  Pieces(std::string_view text, std::size_t size, std::size_t first = 0)
      : text_(text), size_(size ? size : text.size()), first_(first) {}
  std::string_view next() override {
    const std::size_t n = std::min(at_ == 0 && first_ ? first_ : size_, text_.size() - at_);
    piece_ = std::make_unique<char[]>(n + 1);
    std::copy_n(text_.data() + at_, n, piece_.get());
    at_ += n;
    return {piece_.get(), n};
  }

 private:
  std::string_view text_;
  std::size_t size_;
  std::size_t first_;
  std::size_t at_ = 0;
  std::unique_ptr<char[]> piece_;
};

}  // namespace qx::json::testing
