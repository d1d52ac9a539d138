#pragma once
// A byte stream inside an 8 KiB read buffer and an 8 KiB write buffer. Single bytes and varints come out of
// the buffer without a system call; written bytes reach the peer only at flush() (or when the buffer fills).
// Every failure is a KestruneError of the I/O kind.

#include <array>
#include <asio.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kestrune/codec.h"
#include "net/stream.h"

namespace qx::kestrune {

class BufferedStream {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit BufferedStream(net::StreamPtr stream) : stream_(std::move(stream)) {}

  // The end of the stream here is "unexpected end of file".
  asio::awaitable<std::uint8_t> read_byte() {
    if (read_pos_ < read_end_) co_return read_buf_[read_pos_++];
    co_await fill(EndText::Unexpected);
    co_return read_buf_[read_pos_++];
  }
  asio::awaitable<std::uint64_t> read_varint();
  // Exactly into.size() bytes; `early` chooses the end-of-stream text ("early eof" inside a payload or a
  // nonce, "unexpected end of file" inside a number).
  asio::awaitable<void> read_exact(std::span<std::uint8_t> into, bool early);
  // A varint length, then that many bytes; the result grows as bytes arrive. A length past `limit` is
  // refused (I/O kind TooLarge) before anything is read.
  asio::awaitable<std::string> read_payload(std::uint64_t limit = kMaxPayload);
  asio::awaitable<KestruneValue> read_value();

  // What has arrived and not been taken, for decoding in place.
  std::span<const std::uint8_t> buffered() const {
    return {read_buf_.data() + read_pos_, read_end_ - read_pos_};
  }
  void consume(std::size_t n) { read_pos_ += n; }

  asio::awaitable<void> write(std::span<const std::uint8_t> bytes);
  asio::awaitable<void> write(std::string_view text) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  asio::awaitable<void> write_varint(std::uint64_t value);
  asio::awaitable<void> write_bytes(std::string_view bytes);  // varint length, then the bytes
  asio::awaitable<void> flush();
  // Overwrites the write buffer with zeros (after a secret has gone out through it).
  void wipe_write_buffer();

  net::Stream& stream() { return *stream_; }

 private:
  enum class EndText { Unexpected, Early };
  // Reads at least one more byte into the (empty) read buffer.
  asio::awaitable<void> fill(EndText end);
  asio::awaitable<void> write_through(std::span<const std::uint8_t> bytes);

  net::StreamPtr stream_;
  std::array<std::uint8_t, kBufferSize> read_buf_;
  std::size_t read_pos_ = 0;
  std::size_t read_end_ = 0;
  std::array<std::uint8_t, kBufferSize> write_buf_;
  std::size_t write_len_ = 0;
};

}  // namespace qx::kestrune
