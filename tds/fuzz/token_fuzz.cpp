// Server bytes through the token parser, split into packets of the size the first byte chooses (a few bytes,
// or the largest packet a server may choose). Only TdsError may come out, and no length may make it
// allocate more than the input holds.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "tds/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t split =
      data[0] & 0x80 ? qx::tds::kMaxPacketSize - qx::tds::kHeaderSize : 1 + data[0] % 64;
  qx::tds::TokenParser parser;
  try {
    for (std::size_t at = 1; at < size; at += split) {
      std::size_t n = std::min(split, size - at);
      parser.feed({data + at, n}, at + n == size);
      while (parser.next()) {
      }
    }
  } catch (const qx::tds::TdsError&) {
  }
  return 0;
}
