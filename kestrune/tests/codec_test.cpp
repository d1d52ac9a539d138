// The wire format over an in-memory stream, each case fed whole and one byte at a time.

#include <gtest/gtest.h>

#include "kestrune/error.h"
#include "kestrune/protocol.h"
#include "kestrune/testing/memory_stream.h"
#include "net/testing/run.h"

namespace qx::kestrune {
namespace {

using testing::MemoryStream;

// Runs `read` over `input` split every `step` bytes; returns its value or the error's text, and what the
// stream still held afterwards.
template <class T, class Read>
std::pair<std::variant<T, std::string>, std::size_t> read_with(const Bytes& input, std::size_t step,
                                                               Read read) {
  asio::io_context io;
  Bytes written;
  // The stream keeps a pointer to written, which is therefore declared first and destroyed after
  // it.
  BufferedStream s(std::make_unique<MemoryStream>(io.get_executor(), input, step, &written));
  // This coroutine lambda captures by reference. It is a named local, so its captures stay valid
  // until run returns.
  auto task = [&]() -> asio::awaitable<std::variant<T, std::string>> {
    std::variant<T, std::string> out;
    try {
      out = co_await read(s);
    } catch (const KestruneError& e) {
      out = std::string(e.what());  // a co_return inside a handler is mis-compiled by GCC 12
    }
    co_return out;
  };
  auto result = net::testing::run(io, task());
  // Count what is left by reading it byte by byte.
  auto rest = [&]() -> asio::awaitable<std::size_t> {
    std::size_t n = 0;
    try {
      for (;;) {
        co_await s.read_byte();
        ++n;
      }
    } catch (const KestruneError&) {
    }
    co_return n;
  };
  return {result, net::testing::run(io, rest())};
}

// Runs `write` over a stream with no input and returns the bytes that reached the far side.
template <class F>
Bytes written_by(F write) {
  asio::io_context io;
  Bytes written;
  BufferedStream s(std::make_unique<MemoryStream>(io.get_executor(), Bytes{}, 1, &written));
  auto task = [&]() -> asio::awaitable<void> {
    co_await write(s);
    // Without the flush, bytes still in the stream's buffer would be absent from the result.
    co_await s.flush();
  };
  net::testing::run(io, task());
  return written;
}

// 2^64 - 1: nine bytes carry seven one bits each, 63 in all, and the tenth supplies bit 63.
const Bytes kMaxVarint = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};

// Seven bits go in each byte, lowest first, with the high bit set on all but the last. 300 is 2 ×
// 128 + 44, so it becomes 44 | 0x80 = 0xAC, then 0x02.
TEST(KestruneCodec, VarintsWrittenAndReadBack) {
  struct Case {
    std::uint64_t value;
    Bytes bytes;
  };
  const Case cases[] = {
      {0, {0x00}}, {127, {0x7F}}, {128, {0x80, 0x01}}, {300, {0xAC, 0x02}}, {UINT64_MAX, kMaxVarint},
  };
  for (const auto& c : cases) {
    // The stream's writer and put_varint are checked against the same bytes, because the tests
    // build their input with put_varint and would otherwise not match what a client sends.
    EXPECT_EQ(written_by([&](BufferedStream& s) { return s.write_varint(c.value); }), c.bytes) << c.value;
    Bytes out;
    put_varint(out, c.value);
    EXPECT_EQ(out, c.bytes);
    // Step 1 splits every varint between reads; step 64 is longer than the ten bytes a varint can
    // take, so it arrives whole.
    for (std::size_t step : {std::size_t{1}, std::size_t{64}}) {
      auto [got, rest] =
          read_with<std::uint64_t>(c.bytes, step, [](BufferedStream& s) { return s.read_varint(); });
      EXPECT_EQ(std::get<std::uint64_t>(got), c.value) << c.value << " step " << step;
      EXPECT_EQ(rest, 0u);
    }
  }
}

TEST(KestruneCodec, ReadFailuresAndOddInputs) {
  using Result = std::variant<std::uint64_t, std::string>;
  struct Case {
    const char* name;
    Bytes input;
    Result expected;
  };
  // Parentheses matter: this is eleven bytes of 0x80, where braces would give the two bytes 11 and
  // 0x80.
  Bytes eleven(11, 0x80);
  // The first nine bytes add only zeros. Of the seven bits in 0x7F just the lowest fits, at
  // position 63, so the value is 2^63 and the other six are dropped without an error.
  Bytes tenth_high = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F};
  const Case cases[] = {
      {"eleven continued bytes", eleven, std::string("Varint Error")},
      {"a tenth byte keeps its low bit only", tenth_high, std::uint64_t{1} << 63},
      {"cut inside a varint", {0x80}, std::string("IO Error: unexpected end of file")},
      {"nothing at all", {}, std::string("IO Error: unexpected end of file")},
  };
  for (const auto& c : cases)
    for (std::size_t step : {std::size_t{1}, std::size_t{64}}) {
      auto [got, rest] =
          read_with<std::uint64_t>(c.input, step, [](BufferedStream& s) { return s.read_varint(); });
      EXPECT_EQ(got, c.expected) << c.name << " step " << step;
    }
}

TEST(KestruneCodec, ValuesDecodeByTag) {
  using V = KestruneValue;
  using Result = std::variant<V, std::string>;
  // Tag 1 carries a plain varint whose 64 bits are taken as signed, so all ones reads as -1.
  Bytes max_tag1 = {1};
  max_tag1.insert(max_tag1.end(), kMaxVarint.begin(), kMaxVarint.end());
  struct Case {
    const char* name;
    Bytes input;
    Result expected;
  };
  // Tag 2 is zigzag: n maps to (n >> 1) ^ -(n & 1), so 3 gives 1 ^ -1 = -2. Tags 4 and 6 stand
  // alone for an empty blob and an empty text, with no length after them. A cut in a text's body
  // reads "early eof", while one in a length or a double reads "unexpected end of file". The last
  // length is 1 + 4 × 2^28 = 1073741825, one past 1 GiB.
  const Case cases[] = {
      {"null", {0}, V{}},
      {"tag 1 of 2^64-1 is -1", max_tag1, V{std::int64_t{-1}}},
      {"zigzag 0", {2, 0}, V{std::int64_t{0}}},
      {"zigzag 1", {2, 1}, V{std::int64_t{-1}}},
      {"zigzag 2", {2, 2}, V{std::int64_t{1}}},
      {"zigzag 3", {2, 3}, V{std::int64_t{-2}}},
      {"tag 3 is a big-endian double", {3, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, V{1.0}},
      {"empty blob", {4}, V{std::vector<std::uint8_t>{}}},
      {"blob", {5, 2, 0xDE, 0xAD}, V{std::vector<std::uint8_t>{0xDE, 0xAD}}},
      {"empty text", {6}, V{std::string()}},
      {"text keeps bytes that are not UTF-8", {7, 2, 'a', 0xFF}, V{std::string("a\xFF")}},
      {"unknown tag", {8}, std::string("Unknown Value: 8")},
      {"cut inside a double", {3, 0x3F, 0xF0}, std::string("IO Error: unexpected end of file")},
      {"cut inside a text", {7, 3, 'a'}, std::string("IO Error: early eof")},
      {"cut before a text's length", {7}, std::string("IO Error: unexpected end of file")},
      // Announced, never allocated: refused before a byte of it is read.
      {"a text past 1 GiB",
       {7, 0x81, 0x80, 0x80, 0x80, 0x04},
       std::string("IO Error: a text or blob of 1073741825 bytes is larger than the 1 GiB accepted")},
  };
  for (const auto& c : cases)
    for (std::size_t step : {std::size_t{1}, std::size_t{64}}) {
      auto [got, rest] = read_with<V>(c.input, step, [](BufferedStream& s) { return s.read_value(); });
      EXPECT_EQ(got, c.expected) << c.name << " step " << step;
    }
}

// Builds a result set as it follows the status byte. `values` is only the number announced and
// `cells` is appended as given, so the caller keeps them in agreement.
Bytes result_set(std::uint64_t columns, std::uint64_t values, Bytes cells) {
  Bytes out;
  put_varint(out, columns);
  for (std::uint64_t i = 0; i < columns; ++i) {
    put_text(out, "c" + std::to_string(i));
    put_text(out, "INT");
  }
  put_varint(out, values);
  out.insert(out.end(), cells.begin(), cells.end());
  put_varint(out, 9);                 // rows affected
  put_varint(out, (1ull << 32) + 5);  // duration
  return out;
}

// The duration of 2^32 + 5 would come back as 5 if it passed through 32 bits anywhere.
TEST(KestruneCodec, ResultSets) {
  for (std::size_t step : {std::size_t{1}, std::size_t{64}}) {
    auto [empty, rest0] = read_with<KestruneResultSet>(result_set(0, 0, {}), step,
                                                       [](BufferedStream& s) { return read_result_set(s); });
    const auto& e = std::get<KestruneResultSet>(empty);
    EXPECT_TRUE(e.columns.empty());
    EXPECT_TRUE(e.values.empty());
    EXPECT_EQ(e.rows_affected, 9u);
    EXPECT_EQ(e.duration, (1ull << 32) + 5);

    // The counts are checked after the trailing varints: the byte after the result set is still unread.
    Bytes bad = result_set(3, 7, Bytes(7, 0));
    // Seven null cells cannot fill rows of three columns. The extra byte marks the end of the set:
    // one byte left means both trailing varints were consumed before the error.
    bad.push_back(0x42);
    auto [mismatch, rest] =
        read_with<KestruneResultSet>(bad, step, [](BufferedStream& s) { return read_result_set(s); });
    EXPECT_EQ(std::get<std::string>(mismatch), "Invalid query values length: values 7, columns 3");
    EXPECT_EQ(rest, 1u);

    // With no columns only zero values are valid. One value must give the same error, and the
    // check must not take a remainder by zero.
    auto [no_columns, rest2] = read_with<KestruneResultSet>(
        result_set(0, 1, {0}), step, [](BufferedStream& s) { return read_result_set(s); });
    EXPECT_EQ(std::get<std::string>(no_columns), "Invalid query values length: values 1, columns 0");
  }
}

TEST(KestruneCodec, RepliesAndRequests) {
  auto reply = [](Bytes input) {
    // read_reply yields no value of its own, so 0 stands for success and an error appears as its
    // text.
    auto [got, rest] = read_with<int>(input, 1, [](BufferedStream& s) -> asio::awaitable<int> {
      co_await read_reply(s);
      co_return 0;
    });
    return std::pair{got, rest};
  };
  // Status 0 is a whole reply by itself; status 1 is followed by a length and that many bytes of
  // text, which must be UTF-8.
  EXPECT_EQ(reply({0}).first, (std::variant<int, std::string>(0)));
  EXPECT_EQ(reply({1, 3, 'b', 'a', 'd'}).first, (std::variant<int, std::string>("Response: bad")));
  EXPECT_EQ(reply({1, 1, 0xFF}).first,
            (std::variant<int, std::string>("UTF-8 Error: invalid utf-8 sequence of 1 bytes from index 0")));
  // An unknown status reads nothing further.
  auto [status, rest] = reply({2, 0, 0});
  EXPECT_EQ(status, (std::variant<int, std::string>("Unknown Status: 2")));
  EXPECT_EQ(rest, 2u);

  // r is captured by reference, which holds because written_by finishes the write before it
  // returns.
  auto request = [](KestruneRequest r) {
    return written_by([&](BufferedStream& s) { return write_request(s, r); });
  };
  std::vector<std::string> two = {"a", ""};
  // A batch is its tag, the number of texts, then each text with its length. An empty batch still
  // sends the 0 count, and an empty text still sends its 0 length, so {"a", ""} ends in a 0 byte.
  // Close is the tag alone.
  EXPECT_EQ(request(KestruneRequest::batch_of({})), (Bytes{4, 0}));
  EXPECT_EQ(request(KestruneRequest::batch_of(two)), (Bytes{4, 2, 1, 'a', 0}));
  EXPECT_EQ(request(KestruneRequest::execute("")), (Bytes{2, 0}));
  EXPECT_EQ(request(KestruneRequest::query("x")), (Bytes{3, 1, 'x'}));
  EXPECT_EQ(request(KestruneRequest::close()), (Bytes{1}));
}

}  // namespace
}  // namespace qx::kestrune
