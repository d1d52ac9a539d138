#pragma once
// An in-memory net::Stream: reads hand out the given bytes `step` at a time (so that every split of the
// input is exercised), then the end of the stream; writes are collected.

#include <algorithm>
#include <asio.hpp>

#include "kestrune/codec.h"
#include "net/error.h"
#include "net/stream.h"

namespace qx::kestrune::testing {

class MemoryStream final : public net::Stream {
 public:
  MemoryStream(asio::any_io_executor executor, Bytes input, std::size_t step, Bytes* written)
      : executor_(std::move(executor)), input_(std::move(input)), step_(step), written_(written) {}

  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> into) override {
    if (at_ == input_.size()) throw net::NetError(net::NetErrorKind::Eof, "early eof");
    std::size_t n = std::min({into.size(), step_, input_.size() - at_});
    std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(at_), n, into.begin());
    at_ += n;
    co_return n;
  }
  asio::awaitable<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    written_->insert(written_->end(), bytes.begin(), bytes.end());
    co_return bytes.size();
  }
  void close() noexcept override {}
  asio::any_io_executor executor() override { return executor_; }

 private:
  asio::any_io_executor executor_;
  Bytes input_;
  std::size_t step_;
  std::size_t at_ = 0;
  Bytes* written_;
};

}  // namespace qx::kestrune::testing
