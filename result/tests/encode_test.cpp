#include "result/encode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "result/encoding_row_sink.h"
#include "result/error.h"
#include "testing/same_bytes.h"

namespace qx::result {
namespace {

using qx::test_support::same_bytes;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts)
    for (auto b : p) out.push_back(b);
  return out;
}
Bytes text_item(std::string_view s) {
  Bytes out{13, static_cast<std::uint8_t>(s.size())};
  for (char c : s) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}
Bytes encode_one(const SqlValue& v) {
  Bytes out(encoded_size(v));
  Writer w(out.data());
  w.value(v);
  EXPECT_EQ(w.position(), out.data() + out.size()) << "size pass and write pass disagree";
  return out;
}

TEST(QueryDocument, EmptyResultIsTheFixed52Bytes) {
  QueryResult r;
  r.duration = 0x04030201;
  Bytes want = concat({{0x16, 0x04},
                       text_item("columns"),
                       {0x13, 0x00},
                       text_item("rows"),
                       {0x13, 0x00},
                       text_item("rows_affected"),
                       {0x00},
                       text_item("duration"),
                       {0x08, 1, 2, 3, 4}});
  ASSERT_EQ(want.size(), 52u);
  EXPECT_EQ(encode_query_document(r).to_vector(), want);

  r.rows_affected = 0x0807060504030201;
  Bytes with_count = encode_query_document(r).to_vector();
  ASSERT_EQ(with_count.size(), 60u);
  EXPECT_EQ(Bytes(with_count.begin() + 36, with_count.begin() + 45), (Bytes{0x0B, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(QueryDocument, OneRowWithColumns) {
  QueryResult r;
  r.columns = {{"id", "INTEGER"}, {"n", ""}};
  r.rows = {{SqlValue(std::int64_t{1}), SqlValue(std::string("é"))}};
  r.rows_affected = 0;
  r.duration = 7;
  Bytes want = concat({{0x16, 0x04},
                       text_item("columns"),
                       {0x13, 0x02},
                       {0x16, 0x02},
                       text_item("name"),
                       text_item("id"),
                       text_item("datatype"),
                       text_item("INTEGER"),
                       {0x16, 0x02},
                       text_item("name"),
                       text_item("n"),
                       text_item("datatype"),
                       text_item(""),
                       text_item("rows"),
                       {0x13, 0x01, 0x13, 0x02, 0x0A, 1, 0, 0, 0, 0, 0, 0, 0, 0x0D, 0x02, 0xC3, 0xA9},
                       text_item("rows_affected"),
                       {0x0B, 0, 0, 0, 0, 0, 0, 0, 0},
                       text_item("duration"),
                       {0x08, 7, 0, 0, 0}});
  EXPECT_EQ(encode_query_document(r).to_vector(), want);
}

TEST(SelectDocument, BareArrayOfRows) {
  EXPECT_EQ(encode_select_document(RowList{}).to_vector(), (Bytes{0x13, 0x00}));
  RowList rows = {{SqlValue(true)}, {}};
  EXPECT_EQ(encode_select_document(rows).to_vector(), (Bytes{0x13, 0x02, 0x13, 0x01, 0x01, 0x13, 0x00}));
}

TEST(Encoding, ScalarsAreTagThenLittleEndianBits) {
  struct Case {
    SqlValue value;
    Bytes bytes;
  };
  const Case cases[] = {
      {SqlValue(), {0x00}},
      {SqlValue(true), {0x01}},
      {SqlValue(false), {0x02}},
      {SqlValue(std::int8_t{-2}), {0x03, 0xFE}},
      {SqlValue(std::uint8_t{200}), {0x04, 0xC8}},
      {SqlValue(std::int16_t{-2}), {0x05, 0xFE, 0xFF}},
      {SqlValue(std::uint16_t{0x1234}), {0x06, 0x34, 0x12}},
      {SqlValue(std::int32_t{-1}), {0x07, 0xFF, 0xFF, 0xFF, 0xFF}},
      {SqlValue(std::uint32_t{0x01020304}), {0x08, 4, 3, 2, 1}},
      {SqlValue(1.0f), {0x09, 0x00, 0x00, 0x80, 0x3F}},
      {SqlValue(std::int64_t{-1}), {0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {SqlValue(std::uint64_t{1} << 63), {0x0B, 0, 0, 0, 0, 0, 0, 0, 0x80}},
      {SqlValue(1.0), {0x0C, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {SqlValue(-0.0), {0x0C, 0, 0, 0, 0, 0, 0, 0, 0x80}},
      {SqlValue(-0.0f), {0x09, 0, 0, 0, 0x80}},
      {SqlValue(std::numeric_limits<double>::quiet_NaN()), {0x0C, 0, 0, 0, 0, 0, 0, 0xF8, 0x7F}},
      {SqlValue(SqlBytes{}), {0x10, 0x00}},
      {SqlValue(SqlArray{}), {0x13, 0x00}},
      {SqlValue(SqlMap{}), {0x16, 0x00}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_one(c.value), c.bytes) << "kind " << static_cast<int>(c.value.kind());
  }
}

TEST(Encoding, NaNPayloadBitsAreKept) {
  std::uint64_t bits = 0x7FF4000000000001;  // a signalling NaN with a payload
  double nan;
  std::memcpy(&nan, &bits, sizeof nan);
  EXPECT_EQ(encode_one(SqlValue(nan)), (Bytes{0x0C, 0x01, 0, 0, 0, 0, 0, 0xF4, 0x7F}));
}

// Each family switches header at 256 and 65536; the header is what we check, the payload only by size.
TEST(Encoding, LengthClassBoundaries) {
  struct Boundary {
    std::size_t length;
    std::uint8_t tag_offset;
    Bytes length_field;
  };
  const Boundary boundaries[] = {{255, 0, {0xFF}},
                                 {256, 1, {0x00, 0x01}},
                                 {65535, 1, {0xFF, 0xFF}},
                                 {65536, 2, {0x00, 0x00, 0x01, 0x00}}};
  for (const auto& b : boundaries) {
    std::vector<std::pair<std::uint8_t, SqlValue>> items = {
        {13, SqlValue(std::string(b.length, 'x'))},
        {16, SqlValue(SqlBytes(b.length, 0xAB))},
        {19, SqlValue(SqlArray(b.length))},
        {22, SqlValue(SqlMap(b.length))},
    };
    for (const auto& [family, value] : items) {
      Bytes out = encode_one(value);
      SCOPED_TRACE(testing::Message() << "family " << int(family) << " length " << b.length);
      ASSERT_GE(out.size(), 1 + b.length_field.size());
      EXPECT_EQ(out[0], family + b.tag_offset);
      EXPECT_EQ(Bytes(out.begin() + 1, out.begin() + 1 + b.length_field.size()), b.length_field);
      std::size_t per_item = family == 22 ? 3 : 1;  // a byte, a null item, or a map entry of "" and null
      EXPECT_EQ(out.size(), 1 + b.length_field.size() + b.length * per_item);
    }
  }
}

TEST(Encoding, MapKeepsOrderAndRepeatedKeys) {
  SqlMap m = {{"k", SqlValue(std::int8_t{1})}, {"k", SqlValue(std::int8_t{2})}};
  EXPECT_EQ(encode_one(SqlValue(std::move(m))),
            (Bytes{0x16, 0x02, 0x0D, 0x01, 'k', 0x03, 0x01, 0x0D, 0x01, 'k', 0x03, 0x02}));
}

TEST(Encoding, NestedArraysEncodeRecursively) {
  SqlArray inner = {SqlValue(SqlArray{SqlValue()})};
  EXPECT_EQ(encode_one(SqlValue(std::move(inner))), (Bytes{0x13, 0x01, 0x13, 0x01, 0x00}));
}

TEST(Encoding, LengthsBeyond32BitsAreRefusedNotTruncated) {
  EXPECT_EQ(header_size(0xFFFFFFFFull), 5u);
  try {
    header_size(0x100000000ull);
    FAIL() << "a 2^32 length was accepted";
  } catch (const DatabaseCommandError& e) {
    EXPECT_EQ(e.kind(), DatabaseCommandErrorKind::Other);
    EXPECT_NE(std::string(e.what()).find("4294967296"), std::string::npos);
  }
}

TEST(EncodedRows, RowsWrittenInPlaceMatchTheRowListDocument) {
  QueryResult r;
  r.columns = {{"a", "TEXT"}};
  r.rows_affected = 3;
  r.duration = 9;
  // Enough rows to grow the buffer several times, with one cell larger than its first size.
  for (int i = 0; i < 300; ++i)
    r.rows.push_back(
        Row{SqlValue(std::string(i == 150 ? (3 << 20) : i * 37, static_cast<char>('a' + i % 26)))});
  auto stream = [&](std::size_t head) {
    EncodedRows streamed(head);
    for (const Row& row : r.rows) {
      Writer w(streamed.append(header_size(1) + encoded_size(row[0])));
      w.length_header(Family::Array, 1);
      w.value(row[0]);
      streamed.end_row();
    }
    return streamed;
  };
  const ByteBuffer want = encode_query_document(r);
  // The room foreseen for the columns, and none at all (the rows are then copied behind them once).
  for (std::size_t head : {query_head_size(r.columns), std::size_t{0}})
    EXPECT_TRUE(same_bytes(encode_query_document(r.columns, stream(head), r.rows_affected, r.duration).span(),
                           want.span()))
        << "head " << head;
  EXPECT_TRUE(same_bytes(encode_select_document(stream(EncodedRows::kRowsHeaderRoom)).span(),
                         encode_select_document(r.rows).span()));
  EXPECT_EQ(encode_select_document(EncodedRows()).to_vector(), (Bytes{0x13, 0x00}));
}

// A text given in parts encodes as the same text given whole, whatever its length class and however it is
// cut, or ended by its row's end; rows whose cell counts need a longer or shorter header than the row before
// encode as a row list does; a row never ended is left out.
TEST(EncodingRowSink, TextInPartsAndEveryRowHeaderEncodeAsTheRowList) {
  QueryResult r;
  r.columns = {{"a", "TEXT"}};
  r.duration = 4;
  EncodingRowSink sink(true);
  sink.begin(r.columns);
  for (std::size_t length : {0, 1, 255, 256, 65535, 65536, 70001}) {
    for (std::size_t cut : {1, 7, 100000}) {
      const std::string text(length, static_cast<char>('a' + length % 26));
      sink.integer(7);
      sink.text_part({});
      for (std::size_t at = 0; at < length; at += cut) sink.text_part(std::string_view(text).substr(at, cut));
      sink.text_end();
      sink.null();
      sink.end_row();
      r.rows.push_back(Row{SqlValue(std::int64_t{7}), SqlValue(text), SqlValue()});
    }
  }
  sink.text_end();  // no part at all: an empty text
  sink.end_row();
  r.rows.push_back(Row{SqlValue(std::string())});
  sink.integer(2);
  sink.text_part("ended by its row");  // no text_end(): the row's end ends the text
  sink.end_row();
  r.rows.push_back(Row{SqlValue(std::int64_t{2}), SqlValue(std::string("ended by its row"))});
  for (std::size_t width : {1, 3, 256, 2, 65536, 65536, 1, 0}) {
    for (std::size_t k = 0; k < width; ++k) sink.boolean(true);
    sink.end_row();
    r.rows.push_back(Row(width, SqlValue(true)));
  }
  sink.integer(1);
  sink.text_part("never ended");
  EXPECT_TRUE(same_bytes(std::move(sink).document(r).span(), encode_query_document(r).span()));
}

// A whole text encodes as the row list does at every length: the short ones, copied in overlapping words,
// keep each byte in its place, and the one-byte header gives way to the longer one at 256.
TEST(EncodingRowSink, WholeTextsOfEveryShortLengthEncodeAsTheRowList) {
  QueryResult r;
  r.columns = {{"a", "TEXT"}, {"b", "TEXT"}};
  EncodingRowSink sink(true);
  sink.begin(r.columns);
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 7 % 251 + 1);
  for (std::size_t length = 0; length <= 300; length += length < 40 ? 1 : 1 + length % 3) {
    const std::string text = bytes.substr(300 - length);
    sink.text(text);
    sink.text(std::string_view(text).substr(0, length / 2));
    sink.end_row();
    r.rows.push_back(Row{SqlValue(text), SqlValue(text.substr(0, length / 2))});
  }
  EXPECT_TRUE(same_bytes(std::move(sink).document(r).span(), encode_query_document(r).span()));
}

// Cells written uncounted, the row ended with the reader's own count, encode as counted ones: every kind,
// with counted cells among them (a text in parts, a long text), rows whose count needs a longer header, and a
// row ended with a text in parts still open.
TEST(EncodingRowSink, UncountedCellsEndedWithTheirCountEncodeAsTheRowList) {
  QueryResult r;
  r.columns = {{"a", ""}};
  EncodingRowSink sink(true);
  sink.begin(r.columns);
  auto plain = sink.uncounted();
  const std::string long_text(300, 'l'), longer_text(70000, 'm');
  for (int pass = 0; pass < 2; ++pass) {
    plain.null();
    plain.boolean(true);
    plain.boolean(false);
    plain.integer(-5);
    plain.unsigned_integer(18446744073709551615u);
    plain.real(-0.0);
    plain.text("short");
    plain.text(long_text);
    plain.text(longer_text);
    sink.text_part("in ");
    sink.text_part("parts");
    sink.text_end();
    sink.integer(9);
    sink.end_row(11);
    r.rows.push_back(Row{SqlValue(), SqlValue(true), SqlValue(false), SqlValue(std::int64_t{-5}),
                         SqlValue(std::uint64_t{18446744073709551615u}), SqlValue(-0.0),
                         SqlValue(std::string("short")), SqlValue(long_text), SqlValue(longer_text),
                         SqlValue(std::string("in parts")), SqlValue(std::int64_t{9})});
  }
  for (std::size_t width : {0, 300, 2, 65536, 1}) {
    for (std::size_t k = 0; k < width; ++k) plain.integer(static_cast<std::int64_t>(k));
    sink.end_row(width);
    Row row;
    for (std::size_t k = 0; k < width; ++k) row.push_back(SqlValue(static_cast<std::int64_t>(k)));
    r.rows.push_back(std::move(row));
  }
  // A row ended while its last text in parts is still open: the row's end ends the text.
  plain.integer(1);
  sink.text_part("left open");
  sink.end_row(2);
  r.rows.push_back(Row{SqlValue(std::int64_t{1}), SqlValue(std::string("left open"))});
  EXPECT_TRUE(same_bytes(std::move(sink).document(r).span(), encode_query_document(r).span()));
}

// A text written in place by its reader encodes as the same text given whole: its header goes before the
// bytes counted, the bytes the reader wrote past them are overwritten by the next cell, and the cell counts
// in its row's header. Where the room is short (the buffer about to grow, or its next pages due to be warmed)
// the sink gives none and the text goes the usual way; rows enough to pass both are written.
TEST(EncodingRowSink, TextsWrittenInPlaceEncodeAsTheRowList) {
  QueryResult r;
  r.columns = {{"a", "TEXT"}, {"b", "INTEGER"}, {"c", "TEXT"}};
  EncodingRowSink sink(true);
  sink.begin(r.columns);
  constexpr std::size_t kRoom = 48;
  std::string bytes;
  for (int i = 0; i < 64; ++i) bytes += static_cast<char>('!' + i);
  std::size_t in_place = 0, given = 0;
  for (std::size_t k = 0; k < 200000; ++k) {
    const std::string text = bytes.substr(k % 7, k % (kRoom + 1));
    const auto put = [&](std::string_view t) {
      if (std::uint8_t* to = sink.text_room(kRoom)) {
        std::memset(to, 0xEE, kRoom);
        std::memcpy(to, t.data(), t.size());
        sink.text_written(t.size());
        ++in_place;
      } else {
        sink.text(t);
        ++given;
      }
    };
    put(text);
    sink.integer(static_cast<std::int64_t>(k));
    put(std::string_view(text).substr(0, k % 3));
    sink.end_row();
    r.rows.push_back(
        Row{SqlValue(text), SqlValue(static_cast<std::int64_t>(k)), SqlValue(text.substr(0, k % 3))});
  }
  EXPECT_GT(in_place, 0u);
  EXPECT_GT(given, 0u);
  EXPECT_TRUE(same_bytes(std::move(sink).document(r).span(), encode_query_document(r).span()));
}

}  // namespace
}  // namespace qx::result
