#pragma once
// A stream of pieces of one JSON text, pulled one at a time (a reply body as it arrives, say).

#include <string_view>

namespace qx::json {

class ChunkStream {
 public:
  virtual ~ChunkStream() = default;
  // The next piece, valid until the next call; empty once the text has ended. May throw: the error then
  // reaches the reader's caller unchanged.
  virtual std::string_view next() = 0;
};

}  // namespace qx::json
