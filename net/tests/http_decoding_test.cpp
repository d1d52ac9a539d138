// The reply body decoder, fed recorded encodings in every split.

#include "net/http_decoding.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>

namespace qx::net {
namespace {

// `text` compressed with zlib's window bits: 31 gzip, 15 zlib-wrapped deflate, -15 raw deflate.
std::string compressed(std::string_view text, int window_bits) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The body decoded from `encoded` in pieces of `step` bytes, finish() included.
std::string decoded(std::string_view encoding, std::string_view encoded, std::size_t step) {
  auto decoder = ContentDecoder::for_encoding(encoding);
  std::string out;
  for (std::size_t at = 0; at < encoded.size(); at += step) {
    decoder->decode(encoded.substr(at, step), [&](std::string_view piece) {
      out += piece;
      return true;
    });
  }
  decoder->finish();
  return out;
}

std::string failure(std::string_view encoding, std::string_view encoded) {
  try {
    decoded(encoding, encoded, encoded.size());
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<decoded>";
}

TEST(ContentDecoder, UndoesGzipAndDeflateInAnySplit) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "row " + std::to_string(i * 7919 % 1000) + ";";
  const std::string gzip = compressed(text, 31);
  struct Case {
    const char* encoding;
    std::string encoded;
    std::string body;
  } cases[] = {
      {"gzip", gzip, text},
      {" X-GZIP ", gzip, text},
      {"identity, gzip", gzip, text},
      {"gzip", gzip + compressed("and more", 31), text + "and more"},  // two members
      {"deflate", compressed(text, 15), text},
      {"deflate", compressed(text, -15), text},  // without the zlib wrapper
      {"gzip", "", ""},                          // a body-less reply (HEAD, 204)
  };
  for (const auto& c : cases) {
    for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, c.encoded.size() + 1}) {
      SCOPED_TRACE(std::string(c.encoding) + ", step " + std::to_string(step));
      EXPECT_EQ(decoded(c.encoding, c.encoded, step), c.body);
    }
  }
  EXPECT_EQ(ContentDecoder::for_encoding(""), nullptr);
  EXPECT_EQ(ContentDecoder::for_encoding("identity"), nullptr);
}

TEST(ContentDecoder, BadOrUnknownEncodingsFailWithTheirOwnText) {
  const std::string gzip = compressed("some body text", 31);
  EXPECT_EQ(failure("br", "x"), "unsupported Content-Encoding: br");
  EXPECT_EQ(failure("gzip, gzip", gzip), "unsupported Content-Encoding: gzip, gzip");
  EXPECT_EQ(failure("gzip", "not gzip at all"), "gzip data does not decode: incorrect header check");
  EXPECT_EQ(failure("gzip", gzip.substr(0, gzip.size() - 3)), "the body ends inside its gzip data");
  EXPECT_EQ(failure("gzip", gzip + "junk"), "gzip data does not decode: incorrect header check");
  EXPECT_EQ(failure("deflate", compressed("x", 15) + "junk"), "deflate data goes on after its end");
}

// The sink sees at most one step at a time and stops the decoding when it says so: a bomb costs no more
// than what the sink keeps.
TEST(ContentDecoder, HandsOverBoundedPiecesAndStopsWhenTold) {
  const std::string zeros(8 << 20, '\0');
  const std::string bomb = compressed(zeros, 31);
  auto decoder = ContentDecoder::for_encoding("gzip");
  std::size_t seen = 0;
  std::size_t largest = 0;
  EXPECT_FALSE(decoder->decode(bomb, [&](std::string_view piece) {
    seen += piece.size();
    largest = std::max(largest, piece.size());
    return seen < (1 << 20);
  }));
  EXPECT_EQ(seen, std::size_t{1} << 20);
  EXPECT_LE(largest, std::size_t{64} << 10);
}

}  // namespace
}  // namespace qx::net
