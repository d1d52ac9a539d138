#pragma once

#include <asio.hpp>

#include "net/stream.h"

namespace qx::proxy {

// A net::Stream over a connected stream socket descriptor (our end of a channel's socketpair).
class FdStream final : public net::Stream {
 public:
  FdStream(asio::any_io_executor executor, int fd);

  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> into) override;
  // An empty write fails with "cannot send empty buffer".
  asio::awaitable<std::size_t> write_some(std::span<const std::uint8_t> bytes) override;
  void close() noexcept override;
  asio::any_io_executor executor() override { return socket_.get_executor(); }
  // Sends end of file on the channel; reading goes on.
  void shutdown_write() noexcept;

 private:
  asio::local::stream_protocol::socket socket_;
};

}  // namespace qx::proxy
