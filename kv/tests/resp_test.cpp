#include "kv/redis/resp.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::kv::redis {
namespace {

using K = RespValue::Kind;

std::vector<RespValue> read_all(std::string_view wire, std::size_t piece) {
  RespReader reader;
  std::vector<RespValue> out;
  for (std::size_t i = 0; i < wire.size(); i += piece) {
    auto part = wire.substr(i, piece);
    reader.feed(std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()));
    while (auto v = reader.next()) out.push_back(std::move(*v));
  }
  return out;
}

TEST(Resp, ReadsEveryKindWhateverTheBytesArriveIn) {
  const std::string wire =
      "+OK\r\n-ERR bad thing\r\n:-7\r\n$3\r\na\r\n\r\n$-1\r\n*-1\r\n_\r\n*2\r\n*1\r\n:1\r\n$0\r\n\r\n"
      "%1\r\n+k\r\n~1\r\n#t\r\n,1.5\r\n,inf\r\n(123456789012345678901234567890\r\n=7\r\ntxt:abc\r\n"
      "|1\r\n+ttl\r\n:3\r\n$1\r\nv\r\n>2\r\n+message\r\n$1\r\nm\r\n!3\r\nERR\r\n*0\r\n";
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, wire.size()}) {
    auto v = read_all(wire, piece);
    ASSERT_EQ(v.size(), 17u) << piece;
    EXPECT_TRUE(v[0].is_ok());
    EXPECT_EQ(v[1].kind, K::Error);
    EXPECT_EQ(server_error_text(v[1]), "ERR: bad thing");
    EXPECT_EQ(v[2].integer, -7);
    EXPECT_EQ(v[3].text, "a\r\n");
    EXPECT_EQ(v[4].kind, K::Nil);
    EXPECT_EQ(v[5].kind, K::Nil);
    EXPECT_EQ(v[6].kind, K::Nil);
    ASSERT_EQ(v[7].items.size(), 2u);
    EXPECT_EQ(v[7].items[0].items[0].integer, 1);
    EXPECT_EQ(v[8].kind, K::Map);
    EXPECT_EQ(v[8].items[1].items[0].boolean, true);
    EXPECT_EQ(v[9].number, 1.5);
    EXPECT_TRUE(std::isinf(v[10].number));
    EXPECT_EQ(v[11].text, "123456789012345678901234567890");
    EXPECT_EQ(v[12].format, "txt");
    EXPECT_EQ(v[12].text, "abc");
    EXPECT_EQ(v[13].kind, K::Attribute);  // the data first, then the attributes
    EXPECT_EQ(v[13].items[0].text, "v");
    EXPECT_EQ(v[13].items[1].text, "ttl");
    EXPECT_EQ(v[14].kind, K::Push);
    EXPECT_EQ(v[15].kind, K::Error);
    EXPECT_EQ(v[16].kind, K::Array);
    EXPECT_TRUE(v[16].items.empty());
  }
}

// Streamed, the outermost aggregate's elements go out one by one as each is whole, an element that is itself
// an aggregate whole; the reply comes empty, and once the sink is taken away replies are kept whole again.
TEST(Resp, StreamedElementsLeaveAsTheyComeAndTheReplyHoldsNone) {
  const std::string wire =
      "*3\r\n$1\r\na\r\n*2\r\n:1\r\n:2\r\n$2\r\nbc\r\n%1\r\n+k\r\n+v\r\n:5\r\n*1\r\n+z\r\n";
  for (std::size_t piece : {std::size_t{1}, std::size_t{4}, wire.size()}) {
    RespReader reader;
    std::vector<RespValue> streamed;
    std::vector<RespValue> replies;
    reader.stream_elements([&](RespValue&& e) { streamed.push_back(std::move(e)); });
    for (std::size_t i = 0; i < wire.size(); i += piece) {
      auto part = std::string_view(wire).substr(i, piece);
      reader.feed(std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()));
      while (auto v = reader.next()) {
        replies.push_back(std::move(*v));
        if (replies.size() == 3) reader.stream_elements(nullptr);
      }
    }
    ASSERT_EQ(replies.size(), 4u) << piece;
    ASSERT_EQ(streamed.size(), 5u) << piece;
    EXPECT_EQ(streamed[0].text, "a");
    ASSERT_EQ(streamed[1].items.size(), 2u);
    EXPECT_EQ(streamed[1].items[1].integer, 2);
    EXPECT_EQ(streamed[2].text, "bc");
    EXPECT_EQ(streamed[3].text, "k");  // a map's keys and values alternate
    EXPECT_EQ(streamed[4].text, "v");
    EXPECT_EQ(replies[0].kind, K::Array);
    EXPECT_TRUE(replies[0].items.empty());
    EXPECT_EQ(replies[1].kind, K::Map);
    EXPECT_EQ(replies[2].integer, 5);  // not an aggregate: the reply itself
    ASSERT_EQ(replies[3].items.size(), 1u);
    EXPECT_EQ(replies[3].items[0].text, "z");
  }
}

TEST(Resp, RefusesDeepNestingAndHugeLengthsBeforeKeepingAnything) {
  const std::pair<std::string, RespErrorKind> cases[] = {
      {"$999999999999\r\n", RespErrorKind::TooLong}, {"*999999999999\r\n", RespErrorKind::TooLong},
      {"$-2\r\n", RespErrorKind::Protocol},          {":12x\r\n", RespErrorKind::Protocol},
      {"$1\r\nab\r\n", RespErrorKind::Protocol},     {"?\r\n", RespErrorKind::Protocol},
  };
  for (const auto& [wire, kind] : cases) {
    RespReader reader;
    reader.feed(std::span(reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size()));
    try {
      while (reader.next()) {
      }
      ADD_FAILURE() << wire;
    } catch (const RespError& e) {
      EXPECT_EQ(e.kind(), kind) << wire;
    }
  }
  std::string deep;
  for (std::size_t i = 0; i <= RespReader::kMaxDepth; ++i) deep += "*1\r\n";
  RespReader reader;
  reader.feed(std::span(reinterpret_cast<const std::uint8_t*>(deep.data()), deep.size()));
  try {
    reader.next();
    ADD_FAILURE();
  } catch (const RespError& e) {
    EXPECT_EQ(e.kind(), RespErrorKind::TooDeep);
  }
}

// A line as long as its type allows that arrives in small pieces (here CRs, which each start a match) is
// scanned once, not again from its start at every piece.
TEST(Resp, LongLineInSmallPiecesIsScannedOnce) {
  const std::string wire = "+" + std::string(RespReader::kMaxTextLine, '\r') + "\r\n:1\r\n";
  auto v = read_all(wire, 64);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].text.size(), RespReader::kMaxTextLine);
  EXPECT_EQ(v[1].integer, 1);
}

// Status, error and number lines, and the length lines of bulk strings and aggregates, are short by nature:
// one longer than its type allows is refused as soon as that many bytes have come, whether or not its end
// follows, instead of being kept up to the 512 MiB a bulk string may have.
TEST(Resp, RefusesALineLongerThanItsTypeAllows) {
  const std::string text(RespReader::kMaxTextLine, 'x');
  const std::string digits(RespReader::kMaxNumberLine, '1');
  // Lines at the bound are read (as far as their content goes: 32 digits overflow an integer).
  for (const std::string& ok :
       {"+" + text + "\r\n", "-" + text + "\r\n", "(" + std::string(text.size(), '7') + "\r\n",
        ":" + std::string(RespReader::kMaxNumberLine - 1, '0') + "1\r\n"}) {
    EXPECT_EQ(read_all(ok, 4096).size(), 1u) << ok.substr(0, 8);
  }
  const std::pair<std::string, std::string> cases[] = {
      {"+" + text + "x", "Protocol error: '+' line longer than 64 KiB"},
      {"-" + text + "e", "Protocol error: '-' line longer than 64 KiB"},
      {"," + text + "1", "Protocol error: ',' line longer than 64 KiB"},
      {":" + digits + "1", "Protocol error: ':' line longer than 32 bytes"},
      {"#" + digits + "t", "Protocol error: '#' line longer than 32 bytes"},
      {"$" + digits + "0", "Protocol error: '$' line longer than 32 bytes"},
      {"*" + digits + "0", "Protocol error: '*' line longer than 32 bytes"},
      {"%" + digits + "0", "Protocol error: '%' line longer than 32 bytes"},
      {">" + digits + "0", "Protocol error: '>' line longer than 32 bytes"},
      {"?" + digits, "Protocol error: unknown reply type '?'"},
  };
  for (const auto& [line, text] : cases) {
    for (const std::string& wire : {line, line + "\r\n"}) {  // its end yet to come, or come with it
      for (std::size_t piece : {std::size_t{7}, wire.size()}) {
        try {
          read_all(wire, piece);
          ADD_FAILURE() << wire.substr(0, 8) << " in pieces of " << piece;
        } catch (const RespError& e) {
          EXPECT_EQ(e.what(), text);
        }
      }
    }
  }
  // Refused at the bound, not kept until 512 MiB have come.
  RespReader reader;
  const std::string piece(1 << 16, 'x');
  reader.feed(std::span(reinterpret_cast<const std::uint8_t*>("+"), 1));
  std::size_t fed = 0;
  try {
    for (; fed < (std::size_t{1} << 20); fed += piece.size()) {
      reader.feed(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
      reader.next();
    }
  } catch (const RespError& e) {
    EXPECT_EQ(e.kind(), RespErrorKind::TooLong);
  }
  EXPECT_EQ(fed, piece.size());
}

}  // namespace
}  // namespace qx::kv::redis
