/*
 * Checks the PostgreSQL wire codec on its own, with hand-written byte strings in place of a
 * server. Outgoing messages are compared byte for byte; incoming bytes are fed to a FrameDecoder,
 * which cuts them into frames that decode or split_data_row then interprets. Malformed input must
 * surface as a PgError, and the closing test repeats that demand over thousands of randomly
 * damaged reply streams. Each test builds its own buffers and decoders, so no state passes between
 * them.
 */
#include "pg/codec.h"

#include <gtest/gtest.h>

#include <random>

#include "pg/connection.h"
#include "pg/testing/wire.h"

namespace qx::pg {
namespace {

using testing::frame;
using testing::lit;

Bytes bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

TEST(FrontendCodec, EncodesMessagesByteForByte) {
  Bytes out;
  encode_startup(out, {{"user", "al"}, {"database", ""}});
  // The length counts itself but has no type byte before it: 4 + 4 for the version + 5 + 3 for
  // user + 9 + 1 for the empty database + 1 closing NUL = 27, or 0x1b. The empty value still takes
  // its own NUL.
  EXPECT_EQ(out, bytes(lit("\0\0\0\x1b\0\3\0\0user\0al\0database\0\0\0")));

  out.clear();
  encode_query(out, "SELECT 1");
  // A typed message leaves its type byte out of the length: 4 + 8 characters + 1 NUL = 13, or
  // 0x0d.
  EXPECT_EQ(out, bytes(lit("Q\0\0\0\x0dSELECT 1\0")));

  out.clear();
  encode_sasl_initial_response(out, "SCRAM-SHA-256", "n,,");
  // The mechanism name ends in a NUL, but the client data carries a four-byte length instead: 4 +
  // 14 + 4 + 3 = 25, or 0x19.
  EXPECT_EQ(out, bytes(lit("p\0\0\0\x19SCRAM-SHA-256\0\0\0\0\3n,,")));

  auto ssl = encode_ssl_request();
  EXPECT_EQ(Bytes(ssl.begin(), ssl.end()), (Bytes{0, 0, 0, 8, 4, 0xd2, 0x16, 0x2f}));

  // A NUL inside a query would end the C string early and let the rest be read as another message.
  out.clear();
  EXPECT_THROW(encode_query(out, lit("SELECT 1\0; DROP")), PgError);
}

TEST(FrameDecoder, ReassemblesFramesFedOneByteAtATime) {
  Bytes wire = bytes(frame('Z', "I"));
  Bytes second = bytes(frame('C', lit("INSERT 0 5\0")));
  wire.insert(wire.end(), second.begin(), second.end());

  FrameDecoder decoder;
  std::vector<BackendMessage> got;
  // The wire is 6 + 16 bytes long, so next() must stay empty until byte 6 completes the first
  // frame and again until byte 22 completes the second. Draining after each byte catches a frame
  // given out too early.
  for (std::uint8_t b : wire) {
    decoder.feed(std::span(&b, 1));
    while (auto f = decoder.next()) got.push_back(decode(*f));
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, MessageKind::ReadyForQuery);
  EXPECT_EQ(got[1].tag(), "INSERT 0 5");
  // Nothing may stay behind once both frames are taken, or a long session would slowly grow its
  // buffer.
  EXPECT_EQ(decoder.buffered(), 0u);
}

TEST(FrameDecoder, RefusesBadLengthsAndTypesBeforeAllocating) {
  // Each wire is just a header: one type byte and a signed big-endian length. The length includes
  // its own four bytes, so 4 is the smallest valid value and 3 is refused.
  struct Case {
    const char* name;
    Bytes wire;
    const char* text;
  } cases[] = {
      {"length over 1 GiB", {'D', 0x7f, 0xff, 0xff, 0xff}, "pgwire error: invalid message length 2147483647"},
      {"negative length", {'D', 0xff, 0xff, 0xff, 0xff}, "pgwire error: invalid message length -1"},
      {"length below 4", {'Z', 0, 0, 0, 3}, "pgwire error: invalid message length 3"},
      {"unknown type", {'!', 0, 0, 0, 4}, "pgwire error: unknown message type 33"},
  };
  for (const auto& c : cases) {
    FrameDecoder decoder;
    decoder.feed(c.wire);
    // Only five bytes have arrived, so the refusal has to come from the header alone; a decoder
    // that waited for the body would return without throwing and reach ADD_FAILURE.
    try {
      decoder.next();
      ADD_FAILURE() << c.name;
    } catch (const PgError& e) {
      EXPECT_EQ(e.kind(), PgErrorKind::Codec);
      EXPECT_STREQ(e.what(), c.text) << c.name;
    }
    // Nothing was reserved for the announced body.
    EXPECT_LE(decoder.prepare(0).size() + decoder.buffered(), 1024u) << c.name;
  }
}

TEST(BackendCodec, DecodesAuthenticationRequestsAndRefusesMalformedBodies) {
  // Wraps a body in a complete 'R' frame, so next() has a frame to give and any throw comes from
  // decoding the body.
  auto auth = [](std::string_view body) {
    Bytes wire = bytes(frame('R', body));
    FrameDecoder d;
    d.feed(wire);
    return decode(*d.next());
  };
  EXPECT_EQ(auth(lit("\0\0\0\0")).auth().kind, AuthKind::Ok);
  // Request code 5 is followed by exactly four salt bytes, which must come out in wire order.
  auto md5 = auth(lit("\0\0\0\5\1\2\3\4"));
  EXPECT_EQ(md5.auth().kind, AuthKind::Md5Password);
  EXPECT_EQ(md5.auth().salt, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  // The mechanisms are NUL-terminated names in a row, and an empty name closes the list, hence the
  // two NULs at the end.
  auto sasl = auth(lit("\0\0\0\x0aSCRAM-SHA-256-PLUS\0SCRAM-SHA-256\0\0"));
  EXPECT_EQ(sasl.auth().mechanisms, (std::vector<std::string>{"SCRAM-SHA-256-PLUS", "SCRAM-SHA-256"}));
  EXPECT_EQ(describe(sasl), "Authentication(SASL([\"SCRAM-SHA-256-PLUS\", \"SCRAM-SHA-256\"]))");
  EXPECT_EQ(describe(auth(lit("\0\0\0\2"))), "Authentication(KerberosV5)");

  EXPECT_THROW(auth(lit("\0\0\0\5\1\2")), PgError);      // salt cut short
  EXPECT_THROW(auth(lit("\0\0\0\x0aSCRAM")), PgError);   // unterminated name
  EXPECT_THROW(auth(lit("\0\0\0\0trailing")), PgError);  // bytes after the fields
}

TEST(BackendCodec, SplitsDataRowsWithNullsAndRefusesOverruns) {
  std::vector<std::optional<std::string>> values;
  auto collect = [&](std::uint16_t, std::optional<std::string_view> v) {
    values.push_back(v ? std::optional<std::string>(*v) : std::nullopt);
  };
  // Three columns, each with its own length: 2 for "hi", -1 for NULL with no bytes after it, and 0
  // for an empty string. NULL and empty must stay distinct.
  Bytes row = bytes(lit("\0\3\0\0\0\2hi\xff\xff\xff\xff\0\0\0\0"));
  EXPECT_EQ(split_data_row(row, collect), 3);
  EXPECT_EQ(values, (std::vector<std::optional<std::string>>{"hi", std::nullopt, ""}));

  // The column claims 9 bytes where 2 remain.
  Bytes overrun = bytes(lit("\0\1\0\0\0\x09hi"));
  EXPECT_THROW(split_data_row(overrun, collect), PgError);
  // Two columns are announced, but the body ends after the first, empty one.
  Bytes missing = bytes(lit("\0\2\0\0\0\0"));
  EXPECT_THROW(split_data_row(missing, collect), PgError);
}

TEST(CommandTag, CountsOnlyRowChangingCommands) {
  // The count is the last word, so "INSERT 0 5" gives 5 and not 0. Outer blanks and a plus sign
  // are accepted, one past UINT64_MAX gives no count instead of wrapping, and the command word is
  // case-sensitive.
  struct Case {
    const char* tag;
    std::optional<std::uint64_t> count;
  } cases[] = {
      {"INSERT 0 5", 5},
      {"UPDATE 3", 3},
      {"DELETE 0", 0},
      {"COPY 12", 12},
      {"MERGE 7", 7},
      {"  UPDATE +4 \n", 4},
      {"UPDATE 18446744073709551615", UINT64_MAX},
      {"UPDATE 18446744073709551616", std::nullopt},
      {"UPDATE", std::nullopt},
      {"UPDATE +", std::nullopt},
      {"UPDATE 1x", std::nullopt},
      {"update 3", std::nullopt},
      {"SELECT 5", std::nullopt},
      {"FETCH 5", std::nullopt},
      {"MOVE 5", std::nullopt},
      {"CREATE TABLE", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_command_tag(c.tag), c.count) << c.tag;
}

TEST(ServerError, FormatsFieldsInServerOrderWithoutV) {
  // V is dropped from the text, and a field code without a label, here Z, is still printed as
  // Unknown so that nothing else the server said is lost.
  std::vector<ServerField> fields = {{'S', "ERROR"}, {'V', "ERROR"},
                                     {'C', "42P01"}, {'M', "relation \"nope\" does not exist"},
                                     {'P', "15"},    {'Z', "odd"}};
  EXPECT_STREQ(
      PgError::server(fields).what(),
      "Severity: ERROR, Code: 42P01, Message: relation \"nope\" does not exist, Position: 15, Unknown: odd");
}

}  // namespace
}  // namespace qx::pg

namespace qx::pg {
namespace {

// Mutated valid replies: the decoder may refuse them, but only with its own error, never a crash or an
// over-read (run under a sanitizer build to see the latter).
TEST(BackendCodec, RefusesMutatedRepliesWithItsOwnError) {
  Bytes valid;
  for (const std::string& f :
       {frame('R', lit("\0\0\0\x0aSCRAM-SHA-256\0\0")),
        frame('T', lit("\0\1a\0\0\0\0\0\0\1\0\0\0\x17\0\4\xff\xff\xff\xff\0\0")),
        frame('D', lit("\0\2\0\0\0\1x\xff\xff\xff\xff")), frame('C', lit("INSERT 0 1\0")),
        frame('E', lit("SERROR\0Mboom\0\0")), frame('G', lit("\0\0\1\0\0")), frame('Z', "I")})
    valid.insert(valid.end(), f.begin(), f.end());
  // The fixed seed makes every run damage the same bytes, so a failing round can be repeated.
  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    Bytes wire = valid;
    // Overwrites one to four bytes. Positions may repeat and a byte may get its old value, so a
    // round can still decode without an error.
    for (int k = 0, n = 1 + static_cast<int>(random() % 4); k < n; ++k)
      wire[random() % wire.size()] = static_cast<std::uint8_t>(random());
    FrameDecoder decoder;
    try {
      decoder.feed(wire);
      // A damaged length may announce more than the wire holds; next() then returns empty and the
      // round ends without an error.
      while (auto f = decoder.next()) {
        if (f->kind == MessageKind::DataRow)
          split_data_row(f->body, [](std::uint16_t, std::optional<std::string_view>) {});
        else
          decode(*f);
      }
    } catch (const PgError& e) {
      // Another exception type is not caught here and fails the test by escaping; a PgError of
      // another kind fails this check.
      EXPECT_TRUE(e.kind() == PgErrorKind::Codec) << e.what();
    }
  }
}

}  // namespace
}  // namespace qx::pg
