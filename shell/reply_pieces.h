#pragma once
// Large byte replies of one window, held until the page has fetched them in pieces. WebKit carries several
// mid-sized responses in parallel far faster than one large one, so a large reply is answered with a short
// announcement and its bytes are then asked for piece by piece (docs/bridge.md).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/byte_buffer.h"

namespace qx::shell {

// One piece of a held reply: the bytes stay in the reply, which lives as long as any piece of it.
struct ReplyPiece {
  std::shared_ptr<const ByteBuffer> reply;
  std::size_t offset = 0, size = 0;
};

class ReplyPieces {
 public:
  static constexpr std::size_t kPieceSize = std::size_t{4} << 20;
  // Replies below this travel whole.
  static constexpr std::size_t kLargeReply = std::size_t{8} << 20;
  // The same for JSON text, which has no road of its own into a worker but crawls through the scheme (8 KiB
  // at a time: 1 MiB took 100-450 ms, handed over whole a few ms); JSON text never begins with 0xFF.
  static constexpr std::size_t kLargeJsonReply = std::size_t{64} << 10;
  // The first byte of an announcement, which no reply of the compact encoding starts with.
  static constexpr std::uint8_t kAnnouncement = 0xFF;

  // Keeps the reply and returns the body the page reads in its place: kAnnouncement, then
  // {"id":N,"size":BYTES,"piece":BYTES} as JSON.
  std::string hold(ByteBuffer reply);
  // Piece `index` of reply `id`, once; the reply is let go when its last piece has been handed out.
  std::optional<ReplyPiece> take(std::uint64_t id, std::size_t index);
  // The whole reply `id` at once, handed over through the web process's extension; only while no piece of it
  // has been taken. The reply is let go.
  std::shared_ptr<const ByteBuffer> take_whole(std::uint64_t id);
  std::size_t held() const { return held_.size(); }
  void clear() { held_.clear(); }

 private:
  struct Held {
    std::shared_ptr<const ByteBuffer> reply;
    std::vector<bool> taken;
    std::size_t left = 0;
  };
  std::map<std::uint64_t, Held> held_;
  std::uint64_t next_ = 1;
};

}  // namespace qx::shell
