/*
 * Moves bytes between the protocol code and a network stream through one buffer each way. Varints
 * and values are first decoded from what has arrived, with a piecewise path that refills the
 * buffer once it is empty. Writes collect until flush() or until the next piece does not fit, and
 * large pieces skip the buffer. The positions are plain members without a lock, so at most one
 * read and one write may be in progress.
 */
#include "kestrune/stream.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "kestrune/error.h"
#include "net/error.h"

namespace qx::kestrune {
namespace {

[[noreturn]] void throw_stream_error(const net::NetError& e, bool early) {
  if (e.kind() == net::NetErrorKind::Eof)
    throw KestruneError::io(IoKind::UnexpectedEof, early ? "early eof" : "unexpected end of file");
  if (e.code()) throw KestruneError::io(e.code());
  throw KestruneError::io(IoKind::Other, e.what());
}

}  // namespace

asio::awaitable<void> BufferedStream::fill(EndText end) {
  // Whatever was still unread is dropped, so callers come here with an empty buffer; resetting
  // first also leaves it empty when the read throws.
  read_pos_ = read_end_ = 0;
  try {
    read_end_ = co_await stream_->read_some(read_buf_);
  } catch (const net::NetError& e) {
    throw_stream_error(e, end == EndText::Early);
  }
  // read_byte() takes a byte right after this without looking, so a read of nothing has to throw.
  if (read_end_ == 0)
    throw KestruneError::io(IoKind::UnexpectedEof,
                            end == EndText::Early ? "early eof" : "unexpected end of file");
}

asio::awaitable<std::uint64_t> BufferedStream::read_varint() {
  std::uint64_t value;
  if (std::size_t used = take_varint(buffered(), value)) {
    consume(used);
    co_return value;
  }
  // Nothing was consumed, so decoding starts again at the first byte. The low groups of 7 bits
  // come first: AC 02 gives 44 + (2 << 7) = 300.
  value = 0;
  for (unsigned shift = 0;; shift += 7) {
    std::uint8_t b = co_await read_byte();
    // The tenth byte has shift 63; an eleventh would have 70, past the width of the value.
    if (shift > 63) throw KestruneError::varint();
    value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) co_return value;
  }
}

asio::awaitable<void> BufferedStream::read_exact(std::span<std::uint8_t> into, bool early) {
  while (!into.empty()) {
    if (read_pos_ == read_end_) {
      // A large read goes straight into its destination; the buffer only serves small ones.
      if (into.size() >= kBufferSize) {
        std::size_t n = 0;
        try {
          n = co_await stream_->read_some(into);
        } catch (const net::NetError& e) {
          throw_stream_error(e, early);
        }
        if (n == 0)
          throw KestruneError::io(IoKind::UnexpectedEof, early ? "early eof" : "unexpected end of file");
        into = into.subspan(n);
        continue;
      }
      co_await fill(early ? EndText::Early : EndText::Unexpected);
    }
    std::size_t n = std::min(into.size(), read_end_ - read_pos_);
    std::copy_n(read_buf_.data() + read_pos_, n, into.data());
    read_pos_ += n;
    into = into.subspan(n);
  }
}

asio::awaitable<std::string> BufferedStream::read_payload(std::uint64_t limit) {
  std::uint64_t n = co_await read_varint();
  if (n > limit) {
    // The largest unit that divides the limit is named: 1048576 becomes "1 MiB".
    std::string most = limit % (1 << 30) == 0   ? std::to_string(limit >> 30) + " GiB"
                       : limit % (1 << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                                : std::to_string(limit) + " bytes";
    throw KestruneError::io(IoKind::TooLarge, "a text or blob of " + std::to_string(n) +
                                                  " bytes is larger than the " + most + " accepted");
  }
  std::string out;
  // Grown as the bytes arrive, never sized by the announcement alone.
  constexpr std::size_t kStep = 1 << 20;
  while (out.size() < n) {
    std::size_t have = out.size();
    // One MiB at first, then at most as much as has already arrived: 5 MiB comes in steps of 1, 1,
    // 2 and 1.
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n - have, std::max(kStep, have)));
    out.resize(have + take);
    co_await read_exact(std::span(reinterpret_cast<std::uint8_t*>(out.data()) + have, take), true);
  }
  co_return out;
}

asio::awaitable<KestruneValue> BufferedStream::read_value() {
  KestruneValue value;
  if (std::size_t used = take_value(buffered(), value)) {
    consume(used);
    co_return value;
  }
  // The value runs past the buffer: read it piece by piece.
  std::uint8_t tag = co_await read_byte();
  switch (static_cast<ValueTag>(tag)) {
    case ValueTag::Null:
      co_return std::monostate{};
    case ValueTag::Integer:
      co_return static_cast<std::int64_t>(co_await read_varint());
    case ValueTag::ZigZag:
      co_return zigzag_decode(co_await read_varint());
    case ValueTag::Real: {
      std::array<std::uint8_t, 8> bytes;
      co_await read_exact(bytes, false);
      co_return f64_from_big_endian(bytes.data());
    }
    case ValueTag::EmptyBlob:
      co_return std::vector<std::uint8_t>();
    case ValueTag::EmptyText:
      co_return std::string();
    case ValueTag::Blob: {
      std::string bytes = co_await read_payload();
      co_return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }
    case ValueTag::Text:
      co_return co_await read_payload();
  }
  // An unknown tag byte matches no case above and ends here.
  throw KestruneError::value(tag);
}

asio::awaitable<void> BufferedStream::write_through(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    std::size_t n = 0;
    try {
      n = co_await stream_->write_some(bytes);
    } catch (const net::NetError& e) {
      throw_stream_error(e, false);
    }
    // Without progress the loop would never end.
    if (n == 0) throw KestruneError::io(IoKind::WriteZero, "write zero");
    bytes = bytes.subspan(n);
  }
}

asio::awaitable<void> BufferedStream::write(std::span<const std::uint8_t> bytes) {
  // write_len_ stays within kBufferSize, so the subtraction cannot wrap. With 8000 bytes held, 192
  // more still fit, while 193 flush first.
  if (bytes.size() <= kBufferSize - write_len_) {
    std::copy(bytes.begin(), bytes.end(), write_buf_.data() + write_len_);
    write_len_ += bytes.size();
    co_return;
  }
  // Older bytes go out before the new ones, which keeps their order even when the new ones bypass
  // the buffer.
  co_await flush();
  if (bytes.size() >= kBufferSize) {
    co_await write_through(bytes);
  } else {
    std::copy(bytes.begin(), bytes.end(), write_buf_.data());
    write_len_ = bytes.size();
  }
}

asio::awaitable<void> BufferedStream::write_varint(std::uint64_t value) {
  // 64 bits in groups of 7 need at most 10 bytes.
  std::array<std::uint8_t, 10> bytes;
  std::size_t n = 0;
  while (value >= 0x80) {
    bytes[n++] = static_cast<std::uint8_t>(value & 0x7F) | 0x80;
    value >>= 7;
  }
  bytes[n++] = static_cast<std::uint8_t>(value);
  co_await write(std::span(bytes.data(), n));
}

asio::awaitable<void> BufferedStream::write_bytes(std::string_view bytes) {
  co_await write_varint(bytes.size());
  co_await write(bytes);
}

asio::awaitable<void> BufferedStream::flush() {
  // Emptied before the write, so the bytes of a failed flush are not sent again by the next one.
  std::size_t n = std::exchange(write_len_, 0);
  co_await write_through(std::span(write_buf_.data(), n));
}

void BufferedStream::wipe_write_buffer() {
  // Covers the whole array because flush() has already forgotten the length; bytes not yet flushed
  // would go out as zeros.
  OPENSSL_cleanse(write_buf_.data(), write_buf_.size());
}

}  // namespace qx::kestrune
