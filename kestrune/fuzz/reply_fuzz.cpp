// Server bytes through the Kestrune reply readers: replies, each followed by its result set, until the
// bytes end, read from a stream that hands them out in pieces whose size the first byte chooses. Only
// KestruneError may come out; no announced length or count may make the reader allocate more than the
// bytes hold beyond its caps on headers and payloads.

#include <asio.hpp>
#include <cstddef>
#include <cstdint>

#include "kestrune/error.h"
#include "kestrune/protocol.h"
#include "kestrune/testing/memory_stream.h"
#include "net/testing/run.h"

namespace {

using namespace qx::kestrune;

asio::awaitable<void> read_replies(BufferedStream& s) {
  try {
    for (;;) {
      co_await read_reply(s);
      co_await read_result_set(s);
    }
  } catch (const KestruneError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t step = data[0] & 0x80 ? std::size_t{1} << (8 + data[0] % 8) : 1 + data[0] % 64;
  asio::io_context io;
  Bytes written;
  BufferedStream s(std::make_unique<testing::MemoryStream>(io.get_executor(), Bytes(data + 1, data + size),
                                                           step, &written));
  qx::net::testing::run(io, read_replies(s));
  return 0;
}
