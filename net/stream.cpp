/*
 * Loops over a stream's partial reads and writes until the whole span is moved; an empty span
 * calls nothing.
 */
#include "net/stream.h"

namespace qx::net {

asio::awaitable<void> write_all(Stream& stream, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) bytes = bytes.subspan(co_await stream.write_some(bytes));
}

asio::awaitable<void> read_exact(Stream& stream, std::span<std::uint8_t> into) {
  while (!into.empty()) into = into.subspan(co_await stream.read_some(into));
}

}  // namespace qx::net
