/*
 * Checks the TDS wire format without a network: packet framing, the prelogin answer, the token
 * parser and the SQL batch request. Replies are strings built with the token helpers, viewed as
 * bytes and fed to a TokenParser, which hands out tokens until it needs more input. Most parser
 * tests go through parse, which feeds a complete reply in pieces of a chosen size. The tests about
 * incomplete input drive the parser by hand, because they look at what it returns before the
 * message ends. Malformed input has to surface as a TdsError, often with an exact text.
 */
#include "tds/codec.h"

#include <gtest/gtest.h>

#include "tds/testing/tokens.h"

namespace qx::tds {
namespace {

using namespace testing;

// The result only points into `s`, so it is valid no longer than that string.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Feeds `reply` in pieces of `split` bytes (the last marked end of message) and collects every token.
std::vector<Token> parse(const std::string& reply, std::size_t split) {
  TokenParser parser;
  std::vector<Token> tokens;
  std::size_t at = 0;
  // The body runs at least once, so an empty reply is still fed, as zero bytes marked as the end.
  // For any other reply `split` must be above 0, or `at` never advances.
  do {
    std::size_t n = std::min(split, reply.size() - at);
    // For 10 bytes and a split of 4 the pieces are 4, 4 and 2, and only the last is marked, since
    // 8 + 2 = 10. The tokens that are ready are drained after each piece, so the parser has to
    // resume in the middle of one.
    parser.feed(bytes(reply).subspan(at, n), at + n == reply.size());
    at += n;
    while (auto t = parser.next()) tokens.push_back(std::move(*t));
  } while (at < reply.size());
  EXPECT_TRUE(parser.done());
  return tokens;
}

// Also requires the Protocol kind. A reply that parses gives "parsed", which fails the caller's
// comparison.
std::string parse_error(const std::string& reply) {
  try {
    parse(reply, reply.size());
  } catch (const TdsError& e) {
    EXPECT_EQ(e.kind(), TdsErrorKind::Protocol) << e.what();
    return e.what();
  }
  return "parsed";
}

TEST(Packets, SplitAtThePacketSizeWithTheLastMarked) {
  std::string payload(10000, 'x');
  Bytes out;
  encode_packets(out, PacketType::SqlBatch, bytes(payload), 4096);
  // Each packet of 4096 bytes has an 8-byte header and 4088 bytes of payload. Two full packets
  // take 8176 of the 10000 bytes; the remaining 1824 plus a header give the last length, 1832.
  ASSERT_EQ(out.size(), 10000u + 3 * kHeaderSize);
  std::size_t at = 0;
  std::vector<std::pair<std::uint16_t, std::uint8_t>> seen;
  while (at < out.size()) {
    PacketHeader h = decode_header(std::span(out).subspan(at, 8), 4096);
    seen.push_back({h.length, h.status});
    // The length in a header counts the header itself, so adding it lands on the next packet.
    at += h.length;
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{4096, 0}, {4096, 0}, {1832, 1}}));
}

TEST(Packets, LengthsOutsideEightToTheLimitAreRefused) {
  // 0 and 7 are shorter than the header itself, 4097 is one above the limit and 65535 is the
  // largest value the field can hold.
  for (std::uint16_t length : {0, 7, 4097, 65535}) {
    // The length is big-endian, unlike the little-endian fields inside tokens: 4097 is written as
    // 0x10, 0x01.
    std::uint8_t h[8] = {
        4, 1, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0, 0, 1, 0};
    EXPECT_THROW(decode_header(h, 4096), TdsError) << length;
  }
  // A bare header with no payload is the smallest length accepted.
  std::uint8_t ok[8] = {4, 1, 0, 8, 0, 0, 1, 0};
  EXPECT_EQ(decode_header(ok, 4096).length, 8);
}

TEST(Prelogin, EncryptionIsReadFromTheAnswerAndMalformedAnswersFail) {
  EXPECT_EQ(decode_prelogin_encryption(encode_prelogin(EncryptOn)), EncryptOn);
  // An option entry is its number, a two-byte offset and a two-byte length, and 0xFF ends the
  // list. Here the encryption byte is said to lie at offset 64 of a 6-byte answer; the next two
  // answers lack the encryption option and the end mark. The explicit sizes are needed because the
  // literals contain NUL bytes.
  std::string outside = std::string("\x01\x00\x40\x00\x01\xFF", 6);
  std::string none = std::string("\x00\x00\x06\x00\x00\xFF", 6);
  std::string unterminated = std::string("\x01\x00\x05\x00\x01", 5);
  for (const auto& bad : {outside, none, unterminated})
    EXPECT_THROW(decode_prelogin_encryption(bytes(bad)), TdsError);
}

// Every type of the table in one reply, cut at every size from 1 byte to the whole: the same cells.
TEST(TokenParser, AnySplitOfAReplyGivesTheSameTokens) {
  std::string reply = type_cases_reply();
  auto whole = parse(reply, reply.size());
  ASSERT_EQ(whole.size(), 4u);  // metadata, two rows, done
  const auto& meta = std::get<ColMetadata>(whole[0]);
  ASSERT_EQ(meta.columns.size(), type_cases().size());
  const auto& values = std::get<RowToken>(whole[1]).cells;
  const auto& nulls = std::get<RowToken>(whole[2]).cells;
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(meta.columns[i].name, type_cases()[i].column.name);
    EXPECT_FALSE(std::holds_alternative<std::monostate>(values[i])) << meta.columns[i].name;
    // For a type that cannot be NULL the second row's cell is not checked here, but the comparison
    // between splits below still covers it.
    if (!type_cases()[i].null_cell.empty()) {
      EXPECT_TRUE(std::holds_alternative<std::monostate>(nulls[i])) << meta.columns[i].name;
    }
  }
  EXPECT_EQ(std::get<Done>(whole[3]).count, 2u);
  // A split of 1 cuts inside every field longer than a byte; 4088 is the payload of a full
  // 4096-byte packet.
  for (std::size_t split : {1, 7, 512, 4088}) {
    auto tokens = parse(reply, split);
    ASSERT_EQ(tokens.size(), whole.size()) << split;
    EXPECT_EQ(std::get<RowToken>(tokens[1]).cells, values) << split;
    EXPECT_EQ(std::get<RowToken>(tokens[2]).cells, nulls) << split;
  }
}

TEST(TokenParser, NullBitmapRowsAndTheLoginTokens) {
  std::vector<Col> columns = {{"a", "\x26\x04"}, {"b", "\x26\x04"}};
  // The bitmap has one bit per column, lowest bit first. Bit 0 is set, so a has no bytes in the
  // row at all; bit 1 is clear, so b follows with its length byte.
  std::string nbc = "\xD2" + u8(0x01) + u8(4) + u32(9);  // a is NULL, b is 9
  std::string reply = colmetadata(columns) + nbc + envchange_text(4, "8192", "4096") + loginack("Fake") +
                      envchange_routing("elsewhere", 1444) + message(false, 5701, 2, 0, "hi", "S", "", 3) +
                      done(0, 0);
  auto tokens = parse(reply, reply.size());
  ASSERT_EQ(tokens.size(), 7u);
  EXPECT_EQ(std::get<RowToken>(tokens[1]).cells, (std::vector<Cell>{std::monostate{}, std::int32_t{9}}));
  EXPECT_EQ(std::get<EnvChange>(tokens[2]).new_value, "8192");
  EXPECT_EQ(std::get<LoginAck>(tokens[3]).tds_version, 0x74000004u);
  EXPECT_EQ(std::get<EnvChange>(tokens[4]).routing_host, "elsewhere");
  EXPECT_EQ(std::get<EnvChange>(tokens[4]).routing_port, 1444);
  EXPECT_EQ(std::get<MessageToken>(tokens[5]).message.line, 3);
}

TEST(TokenParser, MalformedRepliesAreProtocolErrors) {
  // A fixed 4-byte integer: its cells have no length prefix.
  const std::string int4 = colmetadata({{"a", "\x38"}});
  // The length limit is in bytes, here 4. A limit of 0xFFFF, as in the next line, switches the
  // cells to PLP chunks.
  const std::string nvarchar = colmetadata({{"a", std::string("\xE7\x04\x00", 3) + latin1_collation()}});
  const std::string max = colmetadata({{"a", std::string("\xE7\xFF\xFF", 3) + latin1_collation()}});
  struct Case {
    std::string name;
    std::string reply;
    std::string error;
  };
  // Each reply breaks a single rule. The PLP value claims 4 bytes in total but its one chunk has
  // 2. The short message delivers the 3 bytes it declares, so it is not cut off, only too small
  // for its fields. The UTF-16 value has 3 bytes, which passes the limit of 4 but is not a whole
  // number of two-byte units.
  std::vector<Case> cases = {
      {"unknown token", "\x42", "Protocol error: unknown token 0x42"},
      {"unknown type", colmetadata({{"a", "\x99"}}), "Protocol error: unknown column type 0x99"},
      {"legacy type", colmetadata({{"a", "\x27\x10"}}), "Protocol error: unknown column type 0x27"},
      {"row first", row({u32(1)}), "Protocol error: a row before its column metadata"},
      {"cut off", int4 + "\xD1" + u16(1), "Protocol error: the reply ends inside a token"},
      {"longer than column", nvarchar + row({u16(6) + "abcdef"}),
       "Protocol error: a value longer than its column"},
      {"plp sum", max + row({u64(4) + u32(2) + "ab" + u32(0)}),
       "Protocol error: PLP chunks do not add up to their total"},
      {"message short", "\xAA" + u16(3) + "abc", "Protocol error: a truncated message token"},
      {"scale", colmetadata({{"a", "\x6A\x11\x05\x09"}}),
       "Protocol error: a decimal column of scale above its precision"},
      {"time scale", colmetadata({{"a", "\x29\x08"}}), "Protocol error: a time column of scale above 7"},
      {"int size", colmetadata({{"a", "\x26\x04"}}) + row({u8(3) + "abc"}),
       "Protocol error: a value of type 0x26 cannot have 3 bytes"},
      {"utf16", nvarchar + row({u16(3) + "abc"}), "UTF-16 error"},
  };
  for (const auto& c : cases) {
    try {
      parse(c.reply, c.reply.size());
      ADD_FAILURE() << c.name << " parsed";
    } catch (const TdsError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.name;
    }
  }
}

// A server that claims a huge value makes the parser wait for bytes, never allocate for the claim.
TEST(TokenParser, HugeClaimedLengthsWaitForBytesAndFailAtTheEnd) {
  std::string max = colmetadata({{"a", std::string("\xE7\xFF\xFF", 3) + latin1_collation()}});
  // Claims a total of 2^60 bytes and a first chunk of nearly 2 GiB, then delivers two bytes.
  std::string claim = max + "\xD1" + u64(1ull << 60) + u32(0x7FFFFFF0) + "ab";
  TokenParser parser;
  parser.feed(bytes(claim), false);
  EXPECT_TRUE(parser.next().has_value());  // the metadata
  // No token and no error: while the message is open, the missing bytes could still come.
  EXPECT_FALSE(parser.next().has_value());
  parser.feed(bytes(std::string(100, 'x')), true);
  // The end mark came with only 102 bytes of the chunk present, so waiting turns into an error.
  EXPECT_THROW(parser.next(), TdsError);
  EXPECT_EQ(parse_error(colmetadata({{"a", "\x38"}}) + "\xD1"),
            "Protocol error: the reply ends inside a token");
  // Column metadata that announces 60000 columns and contains none.
  EXPECT_EQ(parse_error("\x81" + u16(60000)), "Protocol error: the reply ends inside a token");
}

// A length-prefixed token whose fields all fit in the bytes that arrived is still incomplete until the
// length it declared has arrived.
TEST(TokenParser, ATokenLongerThanWhatArrivedWaitsForItsDeclaredLength) {
  const std::string env = envchange_text(4, "8192", "4096");
  // The token byte and the two-byte length are not counted in the declared length, hence the 3.
  // Adding 6 makes the token claim six bytes more than its fields use.
  const std::uint16_t declared = static_cast<std::uint16_t>(env.size() - 3 + 6);
  const std::string longer = env.substr(0, 1) + u16(declared) + env.substr(3);
  TokenParser parser;
  parser.feed(bytes(longer), false);
  EXPECT_FALSE(parser.next().has_value());
  // The six zero bytes complete the declared length. The parser must skip them, or it would read
  // DONE from the wrong place.
  const std::string rest = std::string(6, '\0') + done(0, 0);
  parser.feed(bytes(rest), true);
  auto first = parser.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::get<EnvChange>(*first).new_value, "8192");
  auto second = parser.next();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(std::holds_alternative<Done>(*second));
  EXPECT_EQ(parse_error(longer), "Protocol error: the reply ends inside a token");
}

// A value of unknown total length in a million one-byte chunks, arriving in the smallest packets: parsed
// again from its start at every packet, it takes hours.
TEST(TokenParser, AValueInTinyChunksOverManyPacketsIsNotParsedAgainPerPacket) {
  std::string cell = u64(0xFFFFFFFFFFFFFFFEull);
  // Each chunk takes 5 bytes, a 4-byte length and one byte of data, so the cell is about 5 MB and
  // arrives in more than 10000 pieces of 512 bytes.
  for (int i = 0; i < (1 << 20); ++i) cell += u32(1) + "v";
  // A chunk of length zero ends the value; with the total unknown there is no sum to check it
  // against.
  cell += u32(0);
  const auto tokens =
      parse(colmetadata({{"a", std::string("\xA5\xFF\xFF", 3)}}) + row({cell}) + done(0, 1), 512);
  ASSERT_EQ(tokens.size(), 3u);
  // The chunks are joined into one value of 1048576 bytes, without their length fields.
  EXPECT_EQ(std::get<Bytes>(std::get<RowToken>(tokens[1]).cells[0]), Bytes(1 << 20, 'v'));
  EXPECT_TRUE(std::holds_alternative<Done>(tokens[2]));
}

TEST(Requests, SqlBatchCarriesTheTransactionAndRefusesBadUtf8) {
  Bytes batch = encode_sql_batch("SELECT 1", 0x0700000000000001ull);
  // 22 bytes of headers come before the text, and the 8 characters of "SELECT 1" take 16 bytes as
  // UTF-16.
  ASSERT_EQ(batch.size(), 22u + 16);
  // The descriptor fills bytes 10 to 17 in little-endian order, so its lowest byte, 0x01, comes
  // first and its highest, 0x07, last.
  EXPECT_EQ(batch[10], 0x01);
  EXPECT_EQ(batch[17], 0x07);
  EXPECT_EQ(batch[22], 'S');
  try {
    // The byte 0xFF cannot occur in UTF-8, so the text is refused while being encoded, not sent in
    // a damaged form.
    encode_sql_batch("\xff", 0);
    ADD_FAILURE();
  } catch (const TdsError& e) {
    EXPECT_EQ(e.kind(), TdsErrorKind::Utf8);
    EXPECT_STREQ(e.what(), "UTF-8 error");
  }
}

}  // namespace
}  // namespace qx::tds
