/*
 * While framed_ is set, reads strip the packet headers and hand out only payload, and each write
 * goes out as one PRELOGIN message; afterwards both use the inner stream directly.
 */
#include "tds/framing.h"

#include <algorithm>
#include <array>

#include "tds/codec.h"

namespace qx::tds {

asio::awaitable<std::size_t> PreloginFraming::read_some(std::span<std::uint8_t> into) {
  if (!framed_) co_return co_await inner_->read_some(into);
  // A packet of length 8 is a bare header with no payload, so the next header is read instead of
  // returning 0 bytes.
  while (left_in_packet_ == 0) {
    std::array<std::uint8_t, kHeaderSize> header{};
    co_await net::read_exact(*inner_, header);
    PacketHeader h = decode_header(header, kInitialPacketSize);
    if (h.type != static_cast<std::uint8_t>(PacketType::PreLogin) &&
        h.type != static_cast<std::uint8_t>(PacketType::TabularResult))
      throw TdsError::protocol("a packet of type " + std::to_string(h.type) + " during the TLS handshake");
    left_in_packet_ = h.length - kHeaderSize;
  }
  // Capped at the packet's rest, so the next header is never handed out as payload.
  std::size_t n = co_await inner_->read_some(into.first(std::min(into.size(), left_in_packet_)));
  left_in_packet_ -= n;
  co_return n;
}

asio::awaitable<std::size_t> PreloginFraming::write_some(std::span<const std::uint8_t> bytes) {
  if (!framed_) co_return co_await inner_->write_some(bytes);
  Bytes packets;
  encode_packets(packets, PacketType::PreLogin, bytes, kInitialPacketSize);
  co_await net::write_all(*inner_, packets);
  co_return bytes.size();
}

}  // namespace qx::tds
