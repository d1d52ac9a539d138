// Server bytes through the RESP reader, fed in pieces whose size the first byte chooses (a few bytes up to
// a socket read's worth). Only RespError may come out; no declared length or count may make the reader
// allocate more than the input holds, and no input may make it slow.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kv/redis/resp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = data[0] & 0x80 ? std::size_t{1} << (8 + data[0] % 8) : 1 + data[0] % 64;
  qx::kv::redis::RespReader reader;
  try {
    for (std::size_t at = 1; at < size; at += piece) {
      reader.feed({data + at, std::min(piece, size - at)});
      while (reader.next()) {
      }
    }
  } catch (const qx::kv::redis::RespError&) {
  }
  return 0;
}
