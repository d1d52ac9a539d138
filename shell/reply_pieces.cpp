/*
 * Keeps replies in a map under rising ids and gives each one out either in pieces or whole, never
 * both. No lock is taken here, so calls must not overlap.
 */
#include "shell/reply_pieces.h"

namespace qx::shell {

std::string ReplyPieces::hold(ByteBuffer reply) {
  const std::uint64_t id = next_++;
  const std::size_t size = reply.size();
  // Rounds up: 9 MiB makes three pieces, of 4, 4 and 1 MiB.
  const std::size_t count = (size + kPieceSize - 1) / kPieceSize;
  held_[id] = Held{std::make_shared<const ByteBuffer>(std::move(reply)), std::vector<bool>(count), count};
  std::string body(1, static_cast<char>(kAnnouncement));
  body += "{\"id\":" + std::to_string(id) + ",\"size\":" + std::to_string(size) +
          ",\"piece\":" + std::to_string(kPieceSize) + "}";
  return body;
}

std::optional<ReplyPiece> ReplyPieces::take(std::uint64_t id, std::size_t index) {
  auto found = held_.find(id);
  if (found == held_.end() || index >= found->second.taken.size() || found->second.taken[index])
    return std::nullopt;
  Held& held = found->second;
  held.taken[index] = true;
  const std::size_t offset = index * kPieceSize;
  ReplyPiece piece{held.reply, offset, std::min(kPieceSize, held.reply->size() - offset)};
  // The piece already shares ownership of the bytes, so they outlive the erased entry.
  if (--held.left == 0) held_.erase(found);
  return piece;
}

std::shared_ptr<const ByteBuffer> ReplyPieces::take_whole(std::uint64_t id) {
  auto found = held_.find(id);
  // left equals the number of pieces only until the first one is taken.
  if (found == held_.end() || found->second.left != found->second.taken.size()) return nullptr;
  auto reply = std::move(found->second.reply);
  held_.erase(found);
  return reply;
}

}  // namespace qx::shell
