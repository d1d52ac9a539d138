#pragma once

#include <asio.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace qx::net {

// A two-way byte stream: TCP, TLS over another stream, or (later) an SSH channel. Every operation
// throws NetError; a stream is used by one task at a time.
class Stream {
 public:
  virtual ~Stream() = default;

  // Reads at least one byte; throws NetError{Eof} when the peer has closed the stream.
  virtual asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> into) = 0;
  // Writes at least one byte.
  virtual asio::awaitable<std::size_t> write_some(std::span<const std::uint8_t> bytes) = 0;
  // Closes at once, without a goodbye to the peer; pending operations end with an error.
  virtual void close() noexcept = 0;
  virtual asio::any_io_executor executor() = 0;
};

using StreamPtr = std::unique_ptr<Stream>;

asio::awaitable<void> write_all(Stream& stream, std::span<const std::uint8_t> bytes);
asio::awaitable<void> read_exact(Stream& stream, std::span<std::uint8_t> into);

}  // namespace qx::net
