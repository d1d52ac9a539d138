/*
 * Tests how a reply too large for one message is held, announced and handed out by id, either
 * piece by piece or whole. Ids count up from 1 in the order of the hold calls. The first test
 * fetches every piece; the second mixes whole and partial fetches.
 */
#include "shell/reply_pieces.h"

#include <gtest/gtest.h>

namespace qx::shell {
namespace {

TEST(ReplyPieces, AnnouncesAndHandsOutEachPieceOnceThenLetsTheReplyGo) {
  const std::size_t size = 2 * ReplyPieces::kPieceSize + 3;
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  ReplyPieces pieces;
  const std::string announced = pieces.hold(ByteBuffer(bytes));
  EXPECT_EQ(announced, "\xFF{\"id\":1,\"size\":" + std::to_string(size) +
                           ",\"piece\":" + std::to_string(ReplyPieces::kPieceSize) + "}");

  EXPECT_FALSE(pieces.take(2, 0)) << "unknown id";
  EXPECT_FALSE(pieces.take(1, 3)) << "beyond the last piece";
  // Out of order, as parallel requests arrive; the pieces together are the reply.
  std::vector<std::uint8_t> joined(size);
  // Three pieces exist, indexes 0 to 2; the last holds the 3 bytes left over.
  for (std::size_t index : {2u, 0u, 1u}) {
    auto piece = pieces.take(1, index);
    ASSERT_TRUE(piece) << index;
    EXPECT_EQ(piece->offset, index * ReplyPieces::kPieceSize);
    std::copy_n(piece->reply->data() + piece->offset, piece->size, joined.begin() + piece->offset);
    if (index == 2) {
      EXPECT_EQ(piece->size, 3u);
    }
    // Taking index 1 completes the reply, so a repeated take is tried only while the reply is
    // still held.
    if (index != 1) {
      EXPECT_FALSE(pieces.take(1, index)) << "taken twice";
    }
  }
  EXPECT_EQ(joined, bytes);
  EXPECT_EQ(pieces.held(), 0u);
}

TEST(ReplyPieces, HandsOverTheWholeReplyOnlyWhileNoPieceWasTaken) {
  ReplyPieces pieces;
  std::vector<std::uint8_t> bytes(ReplyPieces::kPieceSize + 1, 5);
  pieces.hold(ByteBuffer(bytes));
  pieces.hold(ByteBuffer(bytes));
  auto whole = pieces.take_whole(1);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->to_vector(), bytes);
  EXPECT_FALSE(pieces.take_whole(1)) << "handed over twice";
  EXPECT_FALSE(pieces.take(1, 0)) << "a piece of a reply handed over";
  ASSERT_TRUE(pieces.take(2, 0));
  EXPECT_FALSE(pieces.take_whole(2)) << "a reply whose pieces are being fetched";
  // Reply 2 spans two pieces and only one was taken, so it alone remains.
  EXPECT_EQ(pieces.held(), 1u);
}

}  // namespace
}  // namespace qx::shell
