#include "json/text_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "json/testing/pieces.h"

namespace qx::json {
namespace {

std::string skip_error(std::string_view text) {
  TextSource s(text);
  try {
    s.skip();
    s.finish();
    return "";
  } catch (const Error& e) {
    return e.what();
  }
}

TEST(TextSource, SkippedValuesMustStillBeJson) {
  struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"({"a":[1,{"b":null}],"c":"\u00e9"} )", ""},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 7"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e3", "invalid number at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[true false]", "expected `,` or `]` at line 1 column 7"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\n\n  ]", "expected value at line 3 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(skip_error(c.input), c.expected) << c.input;
}

TEST(TextSource, NumbersAreClassedAsUnsignedSignedOrFloat) {
  struct {
    const char* input;
    const char* described;
  } cases[] = {
      {"0", "integer `0`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"-9223372036854775809", "floating point `-9.223372036854776e18`"},
      {"-0", "floating point `-0.0`"},
      {"5432.0", "floating point `5432.0`"},
      {"1E2", "floating point `100.0`"},
      {"1e-400", "floating point `0.0`"},
  };
  for (const auto& c : cases) {
    TextSource s(c.input);
    EXPECT_EQ(s.take_number("u16").describe(), c.described) << c.input;
  }
  TextSource huge("1e400");
  EXPECT_THROW(huge.take_number("u16"), Error);
}

// A decimal with a fraction or an exponent is the double nearest to it, as from_chars reads it, however many
// digits it has and wherever its exponent takes it.
TEST(TextSource, FloatsAreTheNearestDouble) {
  std::mt19937_64 random(7);
  std::vector<std::string> texts = {"4.35",
                                    "0.3",
                                    "0.7",
                                    "0.00123",
                                    "-2.5e-3",
                                    "1E+2",
                                    "1e22",
                                    "1e23",
                                    "7e-23",
                                    "9007199254740993.0",
                                    "900719925474099.3",
                                    "0.30000000000000004"};
  for (int k = 0; k < 20000; ++k) {
    std::string digits = std::to_string(random() % 100000000000000000u >> (random() % 40));
    const std::size_t point = random() % (digits.size() + 1);
    std::string text = (random() % 2 ? "-" : "") + digits.substr(0, point);
    if (point == 0) text += "0";
    text += "." + (point < digits.size() ? digits.substr(point) : "0");
    if (random() % 2) text += "e" + std::to_string(static_cast<int>(random() % 61) - 30);
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    TextSource s(text);
    const Number n = s.take_number("f64");
    double want = 0;
    std::from_chars(text.data(), text.data() + text.size(), want);
    ASSERT_EQ(n.kind, Number::Kind::Float) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(n.f), std::bit_cast<std::uint64_t>(want)) << text;
  }
}

// A string of a sign and up to 19 digits is read as its value in one pass; any other value is left unread
// for the string readers, whole or in pieces, with room before and after it or at the text's ends.
TEST(TextSource, ADecimalStringIsReadAsItsValueAndAnythingElseIsLeft) {
  struct {
    const char* input;
    const char* expected;  // "-" and the magnitude, then the text; or the string as then read
  } cases[] = {
      {R"("0")", "+0 0"},
      {R"("-0")", "-0 -0"},
      {R"("+7")", "+7 +7"},
      {R"("007")", "+7 007"},
      {R"("12345678")", "+12345678 12345678"},
      {R"("123456789")", "+123456789 123456789"},
      {R"("-1234567890123456789")", "-1234567890123456789 -1234567890123456789"},
      {R"("1234567890123456")", "+1234567890123456 1234567890123456"},
      {R"("123456789012345")", "+123456789012345 123456789012345"},
      {R"("999999999999999")", "+999999999999999 999999999999999"},
      {R"("000000000000001")", "+1 000000000000001"},
      {R"("0000000000000000")", "+0 0000000000000000"},
      {R"("9999999999999999")", "+9999999999999999 9999999999999999"},
      {R"("9223372036854775807")", "+9223372036854775807 9223372036854775807"},
      {R"("-9223372036854775808")", "-9223372036854775808 -9223372036854775808"},
      {R"("-123456789012345")", "-123456789012345 -123456789012345"},
      {R"("123456789012345x")", "left 123456789012345x"},
      {R"("12345678901234\\")", "left 12345678901234\\"},
      {R"("-12345678901234567")", "-12345678901234567 -12345678901234567"},
      {R"("18446744073709551615")", "left 18446744073709551615"},
      {R"("9999999999999999999")", "+9999999999999999999 9999999999999999999"},
      {R"("12345678901234567890")", "left 12345678901234567890"},
      {R"("00000000000000000001")", "left 00000000000000000001"},
      {R"("")", "left "},
      {R"("-")", "left -"},
      {R"("+-1")", "left +-1"},
      {R"("1 ")", "left 1 "},
      {R"("12x")", "left 12x"},
      {R"("1234567x")", "left 1234567x"},
      {R"("1234567890123456x")", "left 1234567890123456x"},
      {R"("12345678901234567x")", "left 12345678901234567x"},
      {R"("+")", "left +"},
      {R"("1\u0032")", "left 12"},
      // The bytes either side of the digits, and one beyond ASCII, end them.
      {R"("1234567/")", "left 1234567/"},
      {R"("12345678:")", "left 12345678:"},
      {"\"1\xc3\xa9\"", "left 1\xc3\xa9"},
      {"12", "left number"},
  };
  for (const auto& c : cases) {
    for (const bool room : {false, true}) {
      // Room before it too: 16 bytes of the view before a string's end are read where it is short.
      const std::string input = std::string("[") + (room ? std::string(20, ' ') : "") + c.input + "]" +
                                (room ? std::string(40, ' ') : "");
      for (const std::size_t split : {std::size_t{0}, std::size_t{3}}) {
        testing::Pieces pieces(input, split);
        TextSource s(pieces);
        s.enter_array();
        ASSERT_TRUE(s.next_element(true));
        std::string got;
        if (const auto d = s.take_decimal_string()) {
          got = (d->negative ? "-" : "+") + std::to_string(d->magnitude) + " " + std::string(d->text);
        } else if (s.peek() == Shape::String) {
          got = "left " + s.take_string("string");
        } else {
          s.take_number("number");
          got = "left number";
        }
        s.leave_array(1);
        s.finish();
        // A string cut by a piece's end may be left to the string readers, which read it whole.
        const std::string_view expected = c.expected;
        const std::string left = "left " + std::string(expected.substr(expected.find(' ') + 1));
        if (split != 0 && got == left) continue;
        EXPECT_EQ(got, expected) << input << " in pieces of " << split;
      }
    }
  }
}

// A row's cells written out as they reach the reader: only other(), so that every cell is read through the
// per-cell calls, as the roads read a cell the row loop leaves to them. Column 0 holds integers sent as text.
struct PerCellRow {
  std::string out;
  void put(std::string_view cell) { out += (out.empty() ? "" : "|") + std::string(cell); }
  void put_decimal(const TextSource::DecimalString& d) {
    put("D" + std::string(d.negative ? "-" : "+") + std::to_string(d.magnitude) + "/" + std::string(d.text));
  }
  void other(std::size_t i, Source& s) {
    auto& text = static_cast<TextSource&>(s);
    if (i == 0) {
      if (const auto d = text.take_decimal_string()) return put_decimal(*d);
    }
    switch (s.peek()) {
      case Shape::Null:
        s.take_null();
        return put("null");
      case Shape::Bool:
        return put(s.take_bool("a bool") ? "true" : "false");
      case Shape::Number:
        return put(s.take_number("a number").describe());
      case Shape::String:
        return put("s:" + std::string(text.take_string_view("a string")));
      default:
        s.skip();
        return put("nested");
    }
  }
};

// The same with every typed call of the row loop.
struct TypedRow : PerCellRow {
  bool decimal(std::size_t i) const { return i == 0; }
  void decimal(std::size_t, const TextSource::DecimalString& d) { put_decimal(d); }
  void text(std::size_t, std::string_view v) { put("s:" + std::string(v)); }
  void null(std::size_t) { put("null"); }
  void boolean(std::size_t, bool v) { put(v ? "true" : "false"); }
  void number(std::size_t, const Number& n) { put(n.describe()); }
};

template <class Row>
std::string read_one_row(std::string_view text, std::size_t split) {
  testing::Pieces pieces(text, split);
  TextSource s(pieces);
  Row row;
  try {
    const std::size_t n = s.read_row("a row", row);
    s.finish();
    return std::to_string(n) + " " + row.out;
  } catch (const Error& e) {
    return e.what();
  }
}

// The row loop reads each cell as the per-cell calls read it: the same cells, and the same errors at the same
// places, whole or in pieces.
TEST(TextSource, ARowReadsAsItsCellsOneByOne) {
  struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"(["-12","x",1,-2,3.5,true,false,null])",
       "8 D-12/-12|s:x|integer `1`|integer `-2`|floating point `3.5`|true|false|null"},
      {R"(["12345678901234567890","7"])", "2 s:12345678901234567890|s:7"},
      {R"(["1a",""])", "2 s:1a|s:"},
      {R"([])", "0 "},
      {R"([ "+7" , "a\"b" ,"\u00e9", "é" ])", "4 D+7/+7|s:a\"b|s:\xc3\xa9|s:\xc3\xa9"},
      {"[0,123456789012345678,1234567890123456789,12345678901234567890,-9223372036854775808,"
       "-9223372036854775809,-1,7 ,8]",
       "9 integer `0`|integer `123456789012345678`|integer `1234567890123456789`|"
       "integer `12345678901234567890`|integer `-9223372036854775808`|"
       "floating point `-9.223372036854776e18`|integer `-1`|integer `7`|integer `8`"},
      {R"([[1,2],{"k":[]},-0,1e2])", "4 nested|nested|floating point `-0.0`|floating point `100.0`"},
      // With room around a cell, as in a long reply.
      {R"([                    "123456789012345"                    ])",
       "1 D+123456789012345/123456789012345"},
      {R"([                    "12345678901234x"                    ])", "1 s:12345678901234x"},
      {R"([                    "-0"                    ])", "1 D-0/-0"},
      {R"([                    "-"                    ])", "1 s:-"},
      // Malformed rows.
      {R"(["1","b")", "EOF while parsing a list at line 1 column 8"},
      {R"(["1",)", "EOF while parsing a value at line 1 column 5"},
      {R"(["1","ab)", "EOF while parsing a string at line 1 column 8"},
      {R"([1,])", "trailing comma at line 1 column 4"},
      {R"([1 2])", "expected `,` or `]` at line 1 column 4"},
      {R"([,1])", "expected value at line 1 column 2"},
      {R"(["1",nul])", "expected ident at line 1 column 9"},
      {R"(["1",nulx])", "expected ident at line 1 column 9"},
      {R"(["1",nullx])", "expected `,` or `]` at line 1 column 10"},
      {R"(["1",tru])", "expected ident at line 1 column 9"},
      {R"(["1",01])", "invalid number at line 1 column 7"},
      {R"(["1",-])", "invalid number at line 1 column 7"},
      {R"(["1","a)"
       "\x01"
       R"("])",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {R"({"a":1})", "invalid type: map, expected a row at line 1 column 0"},
      {R"("x")", "invalid type: string \"x\", expected a row at line 1 column 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_one_row<TypedRow>(c.input, 0), c.expected) << c.input;
    for (std::size_t split = 0; split <= 9; ++split) {
      EXPECT_EQ(read_one_row<TypedRow>(c.input, split), read_one_row<PerCellRow>(c.input, split))
          << c.input << " in pieces of " << split;
    }
  }
}

// The text in two pieces cut at `at`, each copied into memory of exactly its size (testing::Pieces keeps a
// byte after each): a byte read past a piece's end is seen by the sanitizers.
class ExactPieces final : public ChunkStream {
 public:
  ExactPieces(std::string_view text, std::size_t at) : text_(text), at_(at) {}
  std::string_view next() override {
    const std::string_view piece = pulled_++ == 0 ? text_.substr(0, at_) : text_.substr(at_);
    if (pulled_ > 2 || piece.empty()) return {};
    copy_ = std::make_unique<char[]>(piece.size());
    std::copy(piece.begin(), piece.end(), copy_.get());
    return {copy_.get(), piece.size()};
  }

 private:
  std::string_view text_;
  std::size_t at_;
  int pulled_ = 0;
  std::unique_ptr<char[]> copy_;
};

// A list of rows read by read_rows, and the same list read a row at a time as the roads read it before:
// read_row per element of the list, each row's count after it. The text in pieces of `size` bytes, the first
// of `first` (0: as the rest), inside `depth` arrays; or in ExactPieces cut at `exact_at` when not 0.
template <class Row>
std::string read_rows_of(std::string_view text, bool at_once, std::size_t size, std::size_t first = 0,
                         int depth = 0, std::size_t exact_at = 0) {
  std::string nested = std::string(depth, '[') + std::string(text) + std::string(depth, ']');
  testing::Pieces pieces(nested, size, first);
  ExactPieces exact(nested, exact_at);
  TextSource s(exact_at ? static_cast<ChunkStream&>(exact) : pieces);
  Row row;
  std::size_t rows = 0;
  const auto row_end = [&](std::size_t n) {
    row.out += " /" + std::to_string(n) + " ";
    ++rows;
  };
  try {
    for (int k = 0; k < depth; ++k) {
      s.enter_array();
      s.next_element(true);
    }
    if (at_once) {
      EXPECT_EQ(s.read_rows("rows", row, row_end), rows) << text;
    } else {
      if (s.peek() != Shape::Array) s.refuse("rows");
      s.enter_array();
      std::size_t n = 0;
      try {
        while (s.next_element(n == 0)) {
          row_end(s.read_row("rows", row));
          ++n;
        }
        s.leave_array(n);
      } catch (Error& e) {
        throw s.fail_in(Shape::Array, std::move(e));
      }
    }
    for (int k = 0; k < depth; ++k) s.leave_array(1);
    s.finish();
    return std::to_string(rows) + " rows: " + row.out;
  } catch (const Error& e) {
    return e.what() + (" after " + row.out);
  }
}

// The rows of a list read in one loop read as the same rows one at a time: the same cells, row counts and
// errors at the same places, whole, cut once at every byte, and in pieces of every size up to a row's and
// more.
TEST(TextSource, RowsReadInOneLoopReadAsOneAtATime) {
  std::string long_rows = "[";
  for (int k = 0; k < 12; ++k) {
    long_rows += (k ? ",[" : "[") + std::to_string(k) + ",\"name " + std::to_string(k) + "\"," +
                 std::to_string(k) + ".5,\"a note of some length\",\"" + std::to_string(-k) + "\",null,true]";
  }
  long_rows += "]";
  const std::string cases[] = {
      long_rows,
      R"([["1","a",2],["-3","b",null]])",
      // White space between and in rows.
      "[ [\"1\"] , [\"2\"],\n[\"3\"] ,[ \"4\" ] ]",
      R"([["1",[2,{"k":[3]}],"x"],[{"a":1}],["4"]])",
      R"([[],["1"],[ ],[]])",
      "[]",
      " [ ] ",
      "[[]]",
      R"([["a\"b","\u00e9"],["c"]])",
      // Malformed lists and rows.
      R"([["1"],])",
      R"([["1"] ["2"]])",
      R"([["1"],"x"])",
      R"(["x",["1"]])",
      R"([["1"],{"a":1}])",
      R"([["1",]])",
      R"([["1"],[)",
      R"([["1"],["2")",
      R"([["1"])",
      R"([["1" "2"]])",
      R"([["1"],[tru]])",
      R"([["1"],[01]])",
      R"([,["1"]])",
      R"({"a":1})",
      R"("x")",
      "[",
  };
  for (const std::string& text : cases) {
    const std::string seen = read_rows_of<TypedRow>(text, true, 0);
    EXPECT_EQ(seen, read_rows_of<TypedRow>(text, false, 0)) << text;
    for (std::size_t at = 1; at < text.size(); ++at) {
      EXPECT_EQ(read_rows_of<TypedRow>(text, true, 0, at), read_rows_of<TypedRow>(text, false, 0, at))
          << text << " cut at " << at;
      EXPECT_EQ(read_rows_of<TypedRow>(text, true, 0, 0, 0, at), read_rows_of<TypedRow>(text, false, 0, at))
          << text << " cut at " << at << " in exact pieces";
    }
    for (std::size_t size = 1; size <= 80 && size < text.size(); ++size) {
      EXPECT_EQ(read_rows_of<TypedRow>(text, true, size), read_rows_of<TypedRow>(text, false, size))
          << text << " in pieces of " << size;
    }
  }
  // Not merely the same: the long list's rows as they stand.
  EXPECT_EQ(read_rows_of<TypedRow>(long_rows, true, 0).substr(0, 92),
            "12 rows: integer `0`|s:name 0|floating point `0.5`|s:a note of some length|s:0|null|true /7 ");
  // Rows just within the depth limit and one past it.
  for (const int depth : {TextSource::kDepthLimit - 2, TextSource::kDepthLimit - 1}) {
    for (const std::string text : {R"([["1"],["2"]])", R"([ ["1"],["2"]])", R"([["1"], ["2"]])"}) {
      const std::string seen = read_rows_of<TypedRow>(text, true, 0, 0, depth);
      EXPECT_EQ(seen, read_rows_of<TypedRow>(text, false, 0, 0, depth)) << text << " at depth " << depth;
      EXPECT_EQ(seen.find("recursion limit") != std::string::npos, depth == TextSource::kDepthLimit - 1)
          << text << " at depth " << depth << ": " << seen;
    }
  }
}

// TypedRow whose decimal(i) names the column's kind, which the decimal cell gets back; its count shows
// which cells took the row loop's own road.
struct KindedRow : PerCellRow {
  std::size_t kinded = 0;
  unsigned decimal(std::size_t i) const { return i == 0 ? 3u : 0u; }
  void decimal(std::size_t, const TextSource::DecimalString& d, unsigned kind) {
    EXPECT_EQ(kind, 3u);
    ++kinded;
    put_decimal(d);
  }
};

// A decimal string cell reads as the per-cell calls read it wherever it lies: at each place among the view's
// first bytes (the 16 bytes before its digits' end are looked at) and with the view ending right after it;
// at each count of digits around 15, 16 and 19, signed, zero-padded, escaped, unclosed; whole and cut by a
// piece's end at every byte. One with room either side is taken by the row loop with its kind.
TEST(TextSource, DecimalCellsReadAsTheirCellsWhereverTheyLie) {
  std::vector<std::string> cells = {"",
                                    "-",
                                    "+",
                                    "-0",
                                    "+7",
                                    "007",
                                    "000000000000001",
                                    "12\\u0033",
                                    "1\\\"",
                                    "\"\"",
                                    "9223372036854775808",
                                    "18446744073709551616",
                                    "1\xc3\xa9"};
  for (std::size_t digits = 1; digits <= 20; ++digits) {
    std::string d;
    for (std::size_t k = 0; k < digits; ++k) d += static_cast<char>('1' + k % 9);
    cells.push_back(d);
    cells.push_back("-" + d);
    cells.push_back(d + "x");
  }
  const std::string room(40, ' ');
  for (const auto& cell : cells) {
    const std::string q = "\"" + cell + "\"";
    for (std::size_t before = 0; before <= 18; ++before) {
      const std::string lead(before, ' ');
      for (const std::string& row : {lead + "[" + q + ",\"x\"]" + room, lead + "[" + q + "]"}) {
        for (std::size_t split = 0; split <= row.size() && split <= q.size() + before + 2; ++split) {
          EXPECT_EQ(read_one_row<TypedRow>(row, split), read_one_row<PerCellRow>(row, split))
              << row << " in pieces of " << split;
          EXPECT_EQ(read_one_row<KindedRow>(row, split), read_one_row<PerCellRow>(row, split))
              << row << " in pieces of " << split;
        }
      }
    }
  }
  const std::string roomy = room + "[\"123\"]" + room;
  TextSource s(roomy);
  KindedRow row;
  s.read_row("a row", row);
  EXPECT_EQ(row.kinded, 1u);
}

// A number with room after it in the view is read by the row loop's own path: the same value and kind, and
// the same errors at the same places, as a number read alone; whole, and cut at a piece's end.
// TypedRow with short strings copied while they are scanned, into a room with a guard after it that shows a
// copy written past it. Column 2 gets no room, so its strings go through text().
struct CopyingRow : TypedRow {
  static constexpr std::uint8_t kUnwritten = 0xA5;
  std::array<std::uint8_t, TextSource::kCopiedText + 16> room{};
  std::size_t copied = 0;
  std::uint8_t* text_room(std::size_t i, std::size_t n) {
    EXPECT_EQ(n, TextSource::kCopiedText);
    if (i == 2) return nullptr;
    room.fill(kUnwritten);
    return room.data();
  }
  void text_written(std::size_t, std::size_t size) {
    for (std::size_t k = TextSource::kCopiedText; k < room.size(); ++k)
      EXPECT_EQ(room[k], kUnwritten) << "written past the room at " << k;
    ++copied;
    put("s:" + std::string(reinterpret_cast<const char*>(room.data()), size));
  }
};

// A short plain string is copied as it is scanned, at every length around the scan's 16-byte steps and the
// room's end; a stop byte (an escape, a control byte, a byte beyond ASCII) at any position sends it the other
// way, as does a view too short for the room. Either way each cell reads as the per-cell calls read it, whole
// or cut by a piece's end at every byte of its first cell.
TEST(TextSource, ShortStringsCopiedWhileScannedReadAsTheirCells) {
  const std::string filler(TextSource::kCopiedText + 8, 'f');
  const std::string stops[] = {"\\\"", "\\\\", "\\n", "\\u0041", "\x01", "\x1f", "\xc3\xa9", "\x80"};
  for (const std::size_t length : {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 46, 47, 48, 49, 64}) {
    std::string plain;
    for (std::size_t k = 0; k < length; ++k) plain += static_cast<char>(k % 3 ? ' ' + k % 95 : 0x7f);
    std::erase_if(plain, [](char c) { return c == '"' || c == '\\'; });
    plain.resize(length, '~');
    std::vector<std::string> cells = {plain};
    for (const auto& stop : stops) {
      for (std::size_t at = 0; at < length; ++at)
        cells.push_back(plain.substr(0, at) + stop + plain.substr(at + 1));
    }
    for (const auto& cell : cells) {
      const std::string q = "\"" + cell + "\"", roomy = "[" + q + "," + q + "," + q + ",\"" + filler + "\"]";
      // With room after the cells, and with the view ending right after one.
      for (const std::string& row : {roomy, "[" + q + "]"}) {
        for (std::size_t split = 0; split <= length + 12 && split <= row.size(); ++split) {
          EXPECT_EQ(read_one_row<CopyingRow>(row, split), read_one_row<PerCellRow>(row, split))
              << row << " in pieces of " << split;
        }
      }
      // A text that ends inside the cell, where the bytes after its end would close the cell: they are never
      // read as the cell's.
      for (std::size_t end = 1; end < q.size(); ++end) {
        const std::string_view cut = std::string_view(roomy).substr(0, 1 + end);
        const auto where_it_lies = [&]<class Row>(Row row) {
          TextSource s(cut);
          try {
            return std::to_string(s.read_row("a row", row)) + " " + row.out;
          } catch (const Error& e) {
            return std::string(e.what());
          }
        };
        EXPECT_EQ(where_it_lies(CopyingRow()), where_it_lies(PerCellRow())) << cut;
      }
      if (cell == plain) {  // the copy is taken where it can be
        TextSource s(roomy);
        CopyingRow row;
        s.read_row("a row", row);
        EXPECT_EQ(row.copied, length < TextSource::kCopiedText ? 2u : 0u) << length;
      }
    }
  }
}

TEST(TextSource, ARowNumberWithRoomAfterItReadsAsAlone) {
  const std::string after = "\"" + std::string(70, 'x') + "\"";
  const char* numbers[] = {
      // Eight digits at a time: below, at and past each word's end; 19 and 20 digits; 2^64.
      "1", "1234567", "12345678", "123456789", "1234567812345678", "12345678123456781", "1234567890123456789",
      "9999999999999999999", "12345678901234567890", "18446744073709551615", "18446744073709551616",
      "123456781234567812345678", "1234567812345678123456781", "-1", "-12345678", "-9223372036854775808",
      "-9223372036854775809", "-9999999999999999999",
      // Zeros.
      "0", "-0", "0.0", "-0.0", "00", "01", "-01", "0.000", "-0.5",
      // Fractions: short, at 8 and 16 fraction digits, 19 and 20 significant digits, 2^53 and past it.
      "61728.5", "1.12345678", "12345678.12345678", "0.1234567812345678", "1234567890.123456789",
      "1234567890.1234567890", "0.30000000000000004", "9007199254740992.0", "9007199254740993.0",
      "900719925474099.3", "0.0000000000000000001",
      // One word each side of the point: 7 and 8 digits before it and after it.
      "0.1", "-0.1", "0.7", "9.9999999", "1234567.1234567", "-1234567.1234567", "1234567.12345678",
      "12345678.1234567", "0.12345678", "1.0000001", "-0.0000001", "1234567.", "-1234567.x",
      // Exponents, and the malformed.
      "1e5", "1E+2", "1.5e-3", "-2.5E3", "1e400", "1e-400", "12345678e1", "-", "-a", "1.", "1.e3", "1.x",
      "1e", "1e+", "-.5", "1..2", "7e1", "-7E1", "1234567e1", "1.5E3", "1.2345678e2", "1.234567E2", "1.5x",
      "12.5.5", "0.5e", "-0.5E-1"};
  for (const char* number : numbers) {
    const std::string row = "[" + std::string(number) + "," + after + "]";
    for (std::size_t split : {std::size_t{0}, std::size_t{3}, std::size_t{8}, std::size_t{70}}) {
      EXPECT_EQ(read_one_row<TypedRow>(row, split), read_one_row<PerCellRow>(row, split))
          << number << " in pieces of " << split;
    }
  }
}

// The row loop's floats are the nearest double too, bit for bit as from_chars reads them.
TEST(TextSource, ARowFloatIsTheNearestDouble) {
  struct Floats {
    std::vector<Number> cells;
    void number(std::size_t, const Number& n) { cells.push_back(n); }
    void other(std::size_t, Source& s) { s.skip(); }
  };
  std::mt19937_64 random(11);
  for (int k = 0; k < 20000; ++k) {
    std::string digits = std::to_string(random() % 10000000000000000000u >> (random() % 64));
    const std::size_t point = random() % (digits.size() + 1);
    std::string text = (random() % 2 ? "-" : "") + (point ? digits.substr(0, point) : "0") + "." +
                       (point < digits.size() ? digits.substr(point) : "0");
    const std::string row = "[" + text + "," + std::string(64, ' ') + "0]";
    TextSource s(row);
    Floats floats;
    ASSERT_EQ(s.read_row("a row", floats), 2u) << text;
    double want = 0;
    std::from_chars(text.data(), text.data() + text.size(), want);
    ASSERT_EQ(floats.cells[0].kind, Number::Kind::Float) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(floats.cells[0].f), std::bit_cast<std::uint64_t>(want)) << text;
  }
}

// Rows of cells sent as objects tagged by their "type": other() reads each through the per-cell calls, its
// value by its tag, and writes out every member it met.
struct PerCellTaggedRow : PerCellRow {
  void other(std::size_t i, Source& s) {
    if (s.peek() != Shape::Object) return PerCellRow::other(i, s);
    auto& text = static_cast<TextSource&>(s);
    std::string out = "{", tag;
    s.enter_object();
    std::string_view key;
    for (bool first = true; s.next_key(first, key); first = false) {
      const std::string name(key);
      out += name + "=";
      if (name == "type") {
        tag = s.take_string("a tag");
        out += tag;
      } else if (name == "value" && tag == "integer" && s.peek() == Shape::String) {
        if (const auto d = text.take_decimal_string())
          out += "D" + std::string(d->negative ? "-" : "+") + std::to_string(d->magnitude) + "/" +
                 std::string(d->text);
        else
          out += "s:" + std::string(text.take_string_view("a string"));
      } else if (name == "value" && tag == "text") {
        out += "s:" + std::string(text.take_string_view("a string"));
      } else if (name == "value" && tag == "float") {
        out += s.take_number("a number").describe();
      } else {
        s.skip();
        out += "?";
      }
      out += ";";
    }
    s.leave_object();
    put(out + "}");
  }
};

// The same with the row loop's match of the compact form; `matched` counts the cells it took.
struct TaggedRow : PerCellTaggedRow {
  int matched = 0;
  static TextSource::TaggedForm tag(std::size_t, std::string_view tag) {
    using Form = TextSource::TaggedForm;
    return tag == "integer" ? Form::Decimal
           : tag == "text"  ? Form::Text
           : tag == "float" ? Form::Number
           : tag == "null"  ? Form::Bare
                            : Form::Unread;
  }
  void tagged(std::size_t) { taken("{type=null;}"); }
  void tagged(std::size_t, const TextSource::DecimalString& d) {
    taken("{type=integer;value=D" + std::string(d.negative ? "-" : "+") + std::to_string(d.magnitude) + "/" +
          std::string(d.text) + ";}");
  }
  void tagged(std::size_t, std::string_view v) { taken("{type=text;value=s:" + std::string(v) + ";}"); }
  void tagged(std::size_t, const Number& n) { taken("{type=float;value=" + n.describe() + ";}"); }
  void taken(const std::string& cell) {
    ++matched;
    put(cell);
  }
};

// Tagged cells in their compact form are matched where they lie; any other form, and any cell cut by a
// piece's end, is read through the per-cell calls: the same cells and the same errors either way.
TEST(TextSource, ATaggedCellReadsAsItsMembersOneByOne) {
  const std::string after = ",\"" + std::string(70, 'x') + "\"]";  // room after the cell in the view
  struct {
    std::string cell;
    int matched;  // whole, by the row loop's match
    const char* error = "";
  } cases[] = {
      {R"({"type":"integer","value":"-12"})", 1},
      {R"({"type":"integer","value":"+7"})", 1},
      {R"({"type":"integer","value":"9223372036854775808"})", 1},
      // Digits around the short read's 15 and its 16-byte load.
      {R"({"type":"integer","value":"0"})", 1},
      {R"({"type":"integer","value":"999999999999999"})", 1},
      {R"({"type":"integer","value":"1234567890123456"})", 1},
      {R"({"type":"integer","value":"12345678901234567"})", 1},
      {R"({"type":"text","value":"name 0"})", 1},
      {R"({"type":"text","value":""})", 1},
      {R"({"type":"float","value":0.0})", 1},
      {R"({"type":"float","value":-2})", 1},
      {R"({"type":"float","value":61728.5})", 1},
      {R"({"type":"null"})", 1},
      // Other forms, left to the per-cell calls.
      {R"({"value":"5","type":"integer"})", 0},
      {R"({"type": "integer","value":"5"})", 0},
      {R"({"type":"integer" ,"value":"5"})", 0},
      {R"({ "type":"text","value":"x"})", 0},
      {R"({"type":"text","value":"a\"b"})", 0},
      {R"({"type":"text","value":"é"})", 0},
      {R"({"type":"t\u0065xt","value":"x"})", 0},
      {R"({"type":"integer","value":"12345678901234567890"})", 0},
      {R"({"type":"integer","value":"1a"})", 0},
      {R"({"type":"integer","value":12})", 0},
      {R"({"type":"text","value":5})", 0},
      {R"({"type":"float","value":1e5})", 0},
      {R"({"type":"float","value":"1"})", 0},
      {R"({"type":"blob","base64":"AAE"})", 0},
      {R"({"type":"null","value":null})", 0},
      {R"({"type":"integer","value":"1","x":2})", 0},
      {R"({"type":"integer","value":"1","value":"2"})", 0},
      {R"({"type":"integerx","value":"1"})", 0},
      {R"({"type":"integer-with-a-long-tag","value":"1"})", 0},
      {R"({"type":"integer","valuex":"1"})", 0},
      {R"({"type":"integer","valuE":"1"})", 0},
      {R"({"type":"intege","value":"1"})", 0},
      {R"({"type":"nulL"})", 0},
      {R"({"type":"integer"})", 0},
      {R"({"type":"null" })", 0},
      // Malformed.
      {R"({"type":"integer","value":"1",})", 0, "trailing comma at line 1 column 32"},
      {R"({"type":"integer","value":"1"])", 0, "expected `,` or `}` at line 1 column 31"},
      {R"({"type":"integer","value":"1)" + std::string(1, '\x01') + "\"}", 0,
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 30"},
      {R"({"type":"integer","value":-5"})", 0, "expected `,` or `}` at line 1 column 30"},
      {R"({"type":"text","value":1"})", 0,
       "invalid type: integer `1`, expected a string at line 1 column 25"},
      {R"({"type":"float","value":1.})", 0, "invalid number at line 1 column 28"},
      {R"({"type":"text","value"})", 0, "expected `:` at line 1 column 24"},
  };
  for (const auto& c : cases) {
    const std::string row = "[" + c.cell + "," + c.cell + after;
    for (std::size_t split : {0, 1, 2, 5, 9, 17, 30, 36, 64}) {
      const std::string seen = read_one_row<TaggedRow>(row, split);
      EXPECT_EQ(seen, read_one_row<PerCellTaggedRow>(row, split)) << c.cell << " in pieces of " << split;
      if (*c.error) {
        EXPECT_NE(seen.find(c.error), std::string::npos) << c.cell << ": " << seen;
      }
    }
    TextSource whole(row);
    TaggedRow cells;
    try {
      whole.read_row("a row", cells);
    } catch (const Error&) {
    }
    EXPECT_EQ(cells.matched, 2 * c.matched) << c.cell;
  }
}

// The same, keeping one cell's opening for all columns: each compact cell followed by every form of cell
// reads as the per-cell calls read them, an opening that differs from the kept one anywhere matched anew or
// left.
TEST(TextSource, ATaggedCellAfterAKeptOpeningReadsAsItsMembersOneByOne) {
  struct KeptTaggedRow : TaggedRow {
    TextSource::TaggedStart start;
    TextSource::TaggedStart* tagged_start(std::size_t) { return &start; }
  };
  const std::string after = ",\"" + std::string(70, 'x') + "\"]";
  const char* const kept[] = {
      R"({"type":"integer","value":"-12"})", R"({"type":"text","value":"name 0"})",
      R"({"type":"float","value":61728.5})", R"({"type":"null"})",
      R"({"type":"blob","base64":"AAE"})",  // kept none
  };
  const char* const cells[] = {
      R"({"type":"integer","value":"7"})",
      R"({"type":"integer","value":"12345678901234567890"})",
      R"({"type":"integer","valuE":"1"})",
      R"({"type":"integer","value":7})",
      R"({"type":"intege","value":"1"})",
      R"({"type":"integerx","value":"1"})",
      R"({"type":"integer"})",
      R"({"type":"text","value":"x"})",
      R"({"type":"text","value":5})",
      R"({"type":"texT","value":"x"})",
      R"({"type":"float","value":-2})",
      R"({"type":"float","value":"1"})",
      R"({"type":"null"})",
      R"({"type":"null","value":null})",
      R"({"type":"nulL"})",
      R"({"type": "null"})",
      R"({"type":"integer","value":"1",})",
      R"({"type":"text","value":"x"])",
      R"({"type":"integer","value" "1"})",
      R"({"type":"nullx}"})",
  };
  for (const char* first : kept) {
    for (const char* cell : cells) {
      const std::string row = "[" + std::string(first) + "," + cell + "," + cell + after;
      for (std::size_t split : {0, 1, 9, 17, 30, 36, 64}) {
        EXPECT_EQ(read_one_row<KeptTaggedRow>(row, split), read_one_row<PerCellTaggedRow>(row, split))
            << first << " then " << cell << " in pieces of " << split;
      }
      // As many cells matched in place as without the kept opening.
      TextSource kept_whole(row), whole(row);
      KeptTaggedRow with_kept;
      TaggedRow without;
      try {
        kept_whole.read_row("a row", with_kept);
      } catch (const Error&) {
      }
      try {
        whole.read_row("a row", without);
      } catch (const Error&) {
      }
      EXPECT_EQ(with_kept.matched, without.matched) << first << " then " << cell;
    }
  }
}

// TaggedRow with a text cell's string copied while it is scanned, into a room with a guard after it that
// shows a copy written past it; a cell whose copy is not taken leaves garbage there. Column 1 gets no room,
// so its texts go through tagged(i, text).
struct CopyingTaggedRow : TaggedRow {
  static constexpr std::uint8_t kUnwritten = 0xA5;
  std::array<std::uint8_t, TextSource::kCopiedText + 16> room{};
  int copied = 0;
  std::uint8_t* tagged_text_room(std::size_t i, std::size_t n) {
    EXPECT_EQ(n, TextSource::kCopiedText);
    if (i == 1) return nullptr;
    room.fill(kUnwritten);
    return room.data();
  }
  void tagged_text_written(std::size_t, std::size_t size) {
    for (std::size_t k = TextSource::kCopiedText; k < room.size(); ++k)
      EXPECT_EQ(room[k], kUnwritten) << "written past the room at " << k;
    ++copied;
    taken("{type=text;value=s:" + std::string(reinterpret_cast<const char*>(room.data()), size) + ";}");
  }
};

// A tagged text's string is copied as it is scanned at every length around the scan's steps and the room's
// end, with its opening matched anew or kept; a string the copy leaves (too long, an escape, a byte beyond
// ASCII, a control byte) or a cell that goes on after it reads through the other roads. Each row reads as the
// per-cell calls read it, whole or cut by a piece's end.
TEST(TextSource, ATaggedTextCopiedWhileScannedReadsAsItsMembers) {
  struct KeptCopyingRow : CopyingTaggedRow {
    TextSource::TaggedStart start;
    TextSource::TaggedStart* tagged_start(std::size_t) { return &start; }
  };
  const std::string after = ",\"" + std::string(70, 'x') + "\"]";
  std::vector<std::string> values;
  for (const std::size_t length : {0, 1, 15, 16, 17, 31, 32, 46, 47, 48, 49, 64})
    values.push_back(std::string(length, 'v'));
  for (const char* stop : {"a\\\"b", "a\\u0041", "caf\xc3\xa9", "a\x01"}) values.push_back(stop);
  for (const auto& value : values) {
    const std::string cell = R"({"type":"text","value":")" + value + "\"}";
    const std::string cells[] = {cell, cell.substr(0, cell.size() - 1) + R"(,"x":1})",
                                 cell.substr(0, cell.size() - 1) + " }",
                                 cell.substr(0, cell.size() - 1) + "]"};
    for (const auto& other : cells) {
      // Column 0 copies, column 1 gets no room; column 2 the same cell again, after the kept opening.
      const std::string row = "[" + cell + "," + other + "," + other + after;
      for (std::size_t split : {0, 1, 9, 17, 30, 36, 64}) {
        const std::string expected = read_one_row<PerCellTaggedRow>(row, split);
        EXPECT_EQ(read_one_row<CopyingTaggedRow>(row, split), expected) << row << " in pieces of " << split;
        EXPECT_EQ(read_one_row<KeptCopyingRow>(row, split), expected) << row << " in pieces of " << split;
      }
    }
    const std::string three = "[" + cell + "," + cell + "," + cell + after;
    TextSource whole(three);
    KeptCopyingRow row;
    try {
      whole.read_row("a row", row);
    } catch (const Error&) {  // a control byte
    }
    const bool plain = value.find_first_of("\\\x01\xc3") == std::string::npos;
    EXPECT_EQ(row.matched, plain ? 3 : 0) << cell;
    EXPECT_EQ(row.copied, plain && value.size() < TextSource::kCopiedText ? 2 : 0) << cell;
  }
}

// Keys are compared a word at a time, the last word overlapping the one before: a byte that differs anywhere
// in a key of any length up to three words is seen, and keys of other lengths never match.
TEST(SameKey, ADifferenceAtAnyByteOfAnyLengthIsSeen) {
  const std::string base = "abcdefghijklmnopqrstuvwxyz";
  for (std::size_t n = 0; n <= 25; ++n) {
    const std::string a = base.substr(0, n);
    EXPECT_TRUE(same_key(a, std::string(a))) << n;
    EXPECT_FALSE(same_key(a, base.substr(0, n + 1))) << n;
    for (std::size_t at = 0; at < n; ++at) {
      std::string b = a;
      b[at] = '_';
      EXPECT_FALSE(same_key(a, b)) << n << " at " << at;
    }
  }
}

TEST(Describe, FloatsInTheirShortestForm) {
  struct {
    double v;
    const char* text;
  } cases[] = {
      {5432.0, "5432.0"},
      {1.5, "1.5"},
      {-0.25, "-0.25"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {0.0001, "0.0001"},
      {1e-7, "1e-7"},
      {123456.789, "123456.789"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_float(c.v), c.text);
}

TEST(Describe, StringsAreQuotedWithDebugEscapes) {
  EXPECT_EQ(describe_string("a\"b\\c\n\r\t" + std::string(1, '\0') + "\x01\x7F \xC3\xA9/"),
            "string \"a\\\"b\\\\c\\n\\r\\t\\0\\u{1}\\u{7f} \xC3\xA9/\"");
  EXPECT_EQ(describe_string("x\xE2\x80\x8By\xEF\xBB\xBF"), "string \"x\\u{200b}y\\u{feff}\"");
}

TEST(Error, MessagesComeFromOnePlace) {
  std::string_view three[] = {"a", "b", "c"};
  EXPECT_STREQ(Error::unknown_variant("x", std::span(three, 1)).what(), "unknown variant `x`, expected `a`");
  EXPECT_STREQ(Error::unknown_variant("x", std::span(three, 2)).what(),
               "unknown variant `x`, expected `a` or `b`");
  EXPECT_STREQ(Error::unknown_variant("x", three).what(),
               "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(elements_in_sequence(1), "1 element in sequence");
  EXPECT_EQ(elements_in_sequence(4), "4 elements in sequence");
  Error e = Error::missing_field("path");
  e.set_position(3, 7);
  EXPECT_STREQ(e.what(), "missing field `path` at line 3 column 7");
  EXPECT_EQ(e.message(), "missing field `path`");
  EXPECT_EQ(e.kind(), ErrorKind::MissingField);
}

}  // namespace
}  // namespace qx::json
