#pragma once

#include "net/stream.h"

namespace qx::tds {

// TDS 7 carries the TLS handshake inside PRELOGIN packets; once it is done, TLS records go on the
// connection as they are. This stream sits under the TLS stream and does the wrapping until pass_through().
class PreloginFraming final : public net::Stream {
 public:
  explicit PreloginFraming(net::StreamPtr inner) : inner_(std::move(inner)) {}

  void pass_through() { framed_ = false; }

  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> into) override;
  asio::awaitable<std::size_t> write_some(std::span<const std::uint8_t> bytes) override;
  void close() noexcept override { inner_->close(); }
  asio::any_io_executor executor() override { return inner_->executor(); }

 private:
  net::StreamPtr inner_;
  bool framed_ = true;
  std::size_t left_in_packet_ = 0;
};

}  // namespace qx::tds
