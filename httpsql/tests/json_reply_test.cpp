// What the five SQL service clients share: JSON cells by number kind, byte arrays and their refusals, the
// "type" member anywhere in its object, millisecond counts and ids as URL path segments.
#include "httpsql/json_reply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "httpsql/json_read.h"
#include "json/testing/pieces.h"
#include "json/text_source.h"
#include "result/encoding_row_sink.h"
#include "result/first_rows.h"
#include "testing/same_bytes.h"

namespace qx::httpsql {
namespace {

using result::SqlValue;

struct CellCase {
  const char* json;
  SqlValue value;
  const char* failure;  // nullptr: none
};

TEST(ServiceCells, NumbersByKindAndArraysAsBytes) {
  const CellRules rules{true, "Invalid 'blob' value."};
  const CellCase cases[] = {
      {"null", SqlValue(), nullptr},
      {"true", SqlValue(true), nullptr},
      {"9223372036854775807", SqlValue(std::int64_t{9223372036854775807}), nullptr},
      {"9223372036854775808", SqlValue(std::uint64_t{9223372036854775808u}), nullptr},
      {"18446744073709551615", SqlValue(std::uint64_t{18446744073709551615u}), nullptr},
      {"-1", SqlValue(std::int64_t{-1}), nullptr},
      {"1.0", SqlValue(1.0), nullptr},
      {"1e3", SqlValue(1000.0), nullptr},
      {"\"x\"", SqlValue(std::string("x")), nullptr},
      {"[0,255]", SqlValue(result::SqlBytes{0, 255}), nullptr},
      {"[]", SqlValue(result::SqlBytes{}), nullptr},
      {"[256]", SqlValue(), "Invalid 'blob' value."},
      {"[1.5]", SqlValue(), "Invalid 'blob' value."},
      {"[-1]", SqlValue(), "Invalid 'blob' value."},
      {"[1,\"a\",[2]]", SqlValue(), "Invalid 'blob' value."},
      {"{\"a\":1}", SqlValue(), "Unsupported 'object' value."},
  };
  for (const auto& c : cases) {
    json::TextSource s(c.json);
    std::optional<std::string> failure;
    EXPECT_EQ(read_json_cell(s, rules, failure), c.value) << c.json;
    s.finish();  // the whole value was read, also when refused
    EXPECT_EQ(failure.value_or("<none>"), c.failure ? c.failure : "<none>") << c.json;
  }
}

TEST(ServiceCells, TheFirstFailureIsKeptAndArraysCanBeRefusedWhole) {
  const CellRules rules{false, "Unsupported 'array' value."};
  std::optional<std::string> failure;
  json::TextSource a("[1]");
  read_json_cell(a, rules, failure);
  json::TextSource b("{}");
  read_json_cell(b, rules, failure);
  EXPECT_EQ(failure, "Unsupported 'array' value.");
}

TEST(ServiceCommon, MillisecondsSaturate) {
  EXPECT_EQ(saturating_millis(std::nan("")), 0u);
  EXPECT_EQ(saturating_millis(-3), 0u);
  EXPECT_EQ(saturating_millis(2.9), 2u);
  EXPECT_EQ(saturating_millis(4294967295.5), 4294967295u);
  EXPECT_EQ(saturating_millis(1e300), 4294967295u);
}

TEST(ServiceCommon, IdsStayOneSegment) {
  EXPECT_EQ(path_segment("0123abcd-ef_9"), "0123abcd-ef_9");
  EXPECT_EQ(path_segment("a/b?c#d"), "a%2Fb%3Fc%23d");
  EXPECT_EQ(path_segment("..\\x%2e"), "..%5Cx%252e");
  EXPECT_EQ(path_segment(".."), std::nullopt);
  EXPECT_EQ(path_segment("."), std::nullopt);
}

TEST(ServiceCommon, TheTypeMayStandAnywhere) {
  static constexpr std::string_view names[] = {"a", "b"};
  static constexpr int variants[] = {0, 1};
  const json::VariantNames vn{names, variants, 2};
  // "type" and the usual key after it are matched where they lie: escaped, cut or longer, they are read.
  for (const char* text :
       {R"({"x":5,"type":"b","y":1})", R"({"type":"b","x":5})", R"({"typ\u0065":"b","\u0078":5})",
        R"({"types":1,"typ":2,"type":"b","xx":6,"x":5})"}) {
    for (std::size_t split : {0, 1, 3}) {
      json::testing::Pieces pieces(text, split);
      json::TextSource whole(text), streamed(pieces);
      json::TextSource& s = split ? streamed : whole;
      std::uint64_t x = 0;
      const int v = read_type_tagged(
          s, vn, "enum",
          [&](int, std::string_view key, json::Source& src) {
            if (key != "x") return false;
            x = src.take_number("u64").u;
            return true;
          },
          "x");
      EXPECT_EQ(v, 1) << text << " in pieces of " << split;
      EXPECT_EQ(x, 5u) << text << " in pieces of " << split;
    }
  }
  const auto error_of = [&](const char* text) {
    json::TextSource s(text);
    try {
      read_type_tagged(s, vn, "enum", [](int, std::string_view, json::Source&) { return false; });
    } catch (const json::Error& e) {
      return std::string(e.what());
    }
    return std::string("<read>");
  };
  EXPECT_NE(error_of(R"({"x":1})").find("missing field `type`"), std::string::npos);
  EXPECT_NE(error_of(R"({"type":"a","type":"a"})").find("duplicate field `type`"), std::string::npos);
  EXPECT_NE(error_of(R"({"type":"c"})").find("unknown variant `c`"), std::string::npos);
}

// A cell as a value, from a sink's calls.
class Capture final : public result::CellSink {
 public:
  void null() override { v = SqlValue(); }
  void boolean(bool x) override { v = SqlValue(x); }
  void integer(std::int64_t x) override { v = SqlValue(x); }
  void unsigned_integer(std::uint64_t x) override { v = SqlValue(x); }
  void real(double x) override { v = SqlValue(x); }
  void text(std::string_view x) override { v = SqlValue(std::string(x)); }
  void bytes(result::SqlBytes&& x) override { v = SqlValue(std::move(x)); }
  std::uint8_t* bytes_room(std::size_t n) override {
    v = SqlValue(result::SqlBytes(n));
    return std::get<result::SqlBytes>(v.v).data();
  }
  void value(SqlValue&& x) override { v = std::move(x); }
  SqlValue v;
};

struct Seen {
  std::optional<SqlValue> value;  // none: no member named the column
  std::optional<std::string> failure;
  bool operator==(const Seen&) const = default;
};
using SeenRows = std::vector<std::vector<Seen>>;

// Each row's cells by column as find_named picks them from read_row_object's members.
SeenRows by_find_named(const std::vector<result::Column>& columns, std::string_view rows,
                       const CellRules& rules) {
  struct Cell {
    SqlValue value;
    std::optional<std::string> failure;
  };
  json::TextSource s(rows);
  SeenRows out;
  read_json_list(s, "rows", [&] {
    std::vector<NamedCell<Cell>> row;
    read_row_object(s, row, [&](json::Source& src) {
      Cell c;
      c.value = read_json_cell(src, rules, c.failure);
      return c;
    });
    auto& seen = out.emplace_back();
    for (const auto& column : columns) {
      const Cell* c = find_named(row, column.name);
      seen.push_back(c ? Seen{c->value, c->failure} : Seen{});
    }
  });
  s.finish();
  return out;
}

// Each row of the "rows" list read through `reader`, its cells by the services' rules; then `seen` for it.
template <class Seen>
void each_object_row(json::TextSource& s, ObjectRows& reader, const CellRules& rules, Seen seen) {
  read_json_list(s, "rows", [&] {
    reader.read_row(
        s, [&](json::Source& src, ObjectRows::Cell& to) { read_json_cell(src, rules, to.failure, to); });
    seen();
  });
}

// `split`: the rows' text read in pieces of that size (long strings then come in parts), else whole.
SeenRows by_object_rows(const std::vector<result::Column>& columns, std::string_view rows,
                        const CellRules& rules, std::size_t split = 0) {
  json::testing::Pieces pieces(rows, split);
  json::TextSource whole(rows), streamed(pieces);
  json::TextSource& s = split ? streamed : whole;
  ObjectRows reader(columns);
  SeenRows out;
  each_object_row(s, reader, rules, [&] {
    auto& seen = out.emplace_back();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const ObjectRows::Cell* c = reader.cell(i);
      if (!c) {
        seen.emplace_back();
        continue;
      }
      Capture sent;
      reader.send(i, sent);
      seen.push_back({sent.v, c->failure});
    }
  });
  s.finish();
  return out;
}

TEST(ObjectRows, CellsByColumnWhateverTheKeyOrder) {
  const CellRules rules{true, "Invalid 'blob' value."};
  const std::vector<result::Column> abc{{"a", ""}, {"b", ""}, {"c", ""}};
  const std::pair<std::vector<result::Column>, const char*> cases[] = {
      // The same order, then another, then the first again, then a shorter and a longer one.
      {abc, R"([{"a":1,"b":"x","c":true},{"c":null,"a":-2,"b":"a text longer than sixteen bytes"},)"
            R"({"a":1.5,"b":"y\u00e9","c":[0,255]},{"b":"z"},{"z":1,"a":2,"b":3,"c":4,"d":5}])"},
      // A key repeated later in the row gives the later value, also over a cell that failed.
      {abc, R"([{"a":1,"b":2,"c":3,"a":4},{"a":[1,"x"],"b":{},"c":[],"a":5,"b":6}])"},
      // A member that names no column is read and dropped: its failure is no column's.
      {abc, R"([{"a":1,"x":{},"b":2,"y":[-1],"c":3},{"x":{},"a":1,"b":2,"c":3}])"},
      // Columns of one name share the one cell.
      {{{"a", ""}, {"s", ""}, {"a", ""}}, R"([{"a":1,"s":"x"},{"s":null,"a":2.5,"s":"y","z":[1]},{"s":1}])"},
      {{}, R"([{},{"a":1}])"},
  };
  for (const auto& [columns, rows] : cases) {
    const SeenRows expected = by_find_named(columns, rows, rules);
    EXPECT_EQ(by_object_rows(columns, rows, rules), expected) << rows;
  }
  EXPECT_EQ(by_object_rows(abc, R"([{"b":"t","c":[7]}])", rules),
            (SeenRows{{Seen{}, Seen{SqlValue(std::string("t")), std::nullopt},
                       Seen{SqlValue(result::SqlBytes{7}), std::nullopt}}}));
}

// A row reader's rows, or the text of the error that stopped it.
template <class Read>
std::pair<SeenRows, std::string> outcome(Read read) {
  try {
    return {read(), ""};
  } catch (const json::Error& e) {
    return {{}, e.what()};
  }
}

// Keys matched against the last row's where they lie: the cells and errors are those of find_named over
// read_row_object, whole or with keys cut by a piece's end. Escaped keys, keys a prefix of another, names
// that differ in their last byte past 8 bytes, names that JSON holds only escaped, and malformed members.
TEST(ObjectRows, KeysMatchedInPlaceReadAsFoundByName) {
  const CellRules rules{true, "Invalid 'blob' value."};
  const std::vector<result::Column> abc{{"a", ""}, {"b", ""}, {"c", ""}};
  const std::vector<result::Column> long_names{{"column_name_1", ""}, {"column_name_2", ""}, {"col", ""}};
  const std::vector<result::Column> prefixes{{"a", ""}, {"ab", ""}, {"abc", ""}};
  const std::vector<result::Column> escaped{{"q\"", ""}, {"x\\y", ""}, {"t\tu", ""}};
  const std::pair<std::vector<result::Column>, const char*> cases[] = {
      {abc, R"([{"a":1,"b":2,"c":3},{"\u0061":4,"b":5,"\u0063":6},{"a":7,"b":8,"c":9}])"},
      {abc, R"([{"a":1,"b":2,"c":3},{"a":4,"b":5,"c":6,"c":7},{"a":8,"b":9},{"a":1,"b":2,"c":3}])"},
      {long_names,
       R"([{"column_name_1":1,"column_name_2":2,"col":3},{"column_name_2":4,"column_name_1":5,"col":6},)"
       R"({"column_name_1":7,"column_name_3":8,"cola":9},{"column_name_1":1,"column_name_2":2,"col":3}])"},
      {prefixes,
       R"([{"a":1,"ab":2,"abc":3},{"ab":4,"abc":5,"a":6},{"abc":7,"a":8,"ab":9},{"abcd":1,"a":2,"":3}])"},
      {escaped, R"([{"q\"":1,"x\\y":2,"t\tu":3},{"q\"":4,"x\\y":5,"t\tu":6},{"x\u005cy":7,"q\u0022":8}])"},
      // Malformed: a key that would stand as a name JSON holds only escaped, keys of no string, no colon, a
      // trailing comma, a row cut short.
      {escaped, R"([{"q\"":1},{"q"":2}])"},
      {abc, R"([{"a":1,"b":2},{"a":1,b:2}])"},
      {abc, R"([{"a":1,"b":2},{"a" 1}])"},
      {abc, R"([{"a":1,"b":2},{"a":1,"b":2,}])"},
      {abc, R"([{"a":1,"b":2},{"a":1,"b")"},
      {abc, R"([{"a":1,"b":2},{"a":1,"b)"},
  };
  for (const auto& [columns, rows] : cases) {
    const auto expected = outcome([&] { return by_find_named(columns, rows, rules); });
    for (std::size_t split : {0, 1, 2, 3, 5, 7}) {
      EXPECT_EQ(outcome([&] { return by_object_rows(columns, rows, rules, split); }), expected)
          << rows << " in pieces of " << split;
    }
  }
}

// Long texts read in parts wait in the staging row and go on in parts, each column's whole and in place: also
// when two columns share the cell (its pages are given back only after the last), when a later member
// replaces a long text, and when other cells lie behind it in the row.
TEST(ObjectRows, LongTextsGoOnWholeAfterBeingReadInParts) {
  const auto text = [](std::size_t n, std::size_t seed) {
    std::string t(n, ' ');
    for (std::size_t k = 0; k < n; ++k) t[k] = static_cast<char>('a' + (k * seed + k / 29) % 26);
    return t;
  };
  const std::string big = text((std::size_t{3} << 20) + 123, 7), mid = text(70001, 3), small = text(10, 5);
  const std::vector<result::Column> columns{{"a", ""}, {"s", ""}, {"a", ""}, {"b", ""}};
  const std::string rows = R"([{"a":")" + big + R"(","s":")" + mid + R"(","b":[1,2,3]},)" + R"({"s":")" +
                           big + R"(","a":")" + mid + R"(","s":")" + small + R"(","b":")" + big + R"("}])";
  const std::vector<std::vector<SqlValue>> expected{
      {SqlValue(big), SqlValue(mid), SqlValue(big), SqlValue(result::SqlBytes{1, 2, 3})},
      {SqlValue(mid), SqlValue(small), SqlValue(mid), SqlValue(big)}};
  for (std::size_t split : {0, 1000, 65536, 262144}) {
    const SeenRows seen = by_object_rows(columns, rows, CellRules{}, split);
    ASSERT_EQ(seen.size(), expected.size()) << "in pieces of " << split;
    for (std::size_t r = 0; r < seen.size(); ++r) {
      for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto& value = seen[r][i].value;
        ASSERT_TRUE(value && value->kind() == expected[r][i].kind()) << "row " << r << " column " << i;
        if (const auto* t = std::get_if<std::string>(&value->v)) {
          EXPECT_TRUE(test_support::same_bytes(*t, std::get<std::string>(expected[r][i].v)))
              << "row " << r << " column " << i << " in pieces of " << split;
        } else {
          EXPECT_TRUE(*value == expected[r][i])
              << "row " << r << " column " << i << " in pieces of " << split;
        }
      }
    }
  }
}

// What a service's row loop leaves behind, read into an encoding sink: the reply document, the first rows
// shown, the first failing row's text, and the error that stopped the reading.
struct SinkOutcome {
  std::vector<std::uint8_t> document, first_rows;
  std::string failure, error;
  bool operator==(const SinkOutcome&) const = default;
};
void PrintTo(const SinkOutcome& o, std::ostream* os) {
  const auto summary = [](const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 14695981039346656037u;  // FNV-1a: which of two long documents differ
    for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211u;
    return std::to_string(bytes.size()) + " bytes #" + std::to_string(h % 100000);
  };
  *os << "{document " << summary(o.document) << ", first rows " << summary(o.first_rows) << ", failure \""
      << o.failure << "\", error \"" << o.error << "\"}";
}

// The rows of `rows` through a service's loop: the first row lacking a column or holding a failed cell fails
// the result and nothing of it or after it is kept; a row written whole as it was read is not looked at
// again. `direct`: the reader writes rows in column order into the sink as it reads them, else every row is
// staged and sent. A `held` column's text of an even length goes on as bytes of its characters.
SinkOutcome through_sink(const std::vector<result::Column>& columns, std::string_view rows, std::size_t split,
                         bool direct, const std::vector<bool>& held = {}, std::size_t first_piece = 0) {
  const CellRules rules{true, "Invalid 'blob' value."};
  SinkOutcome out;
  // The first rows' document up to its duration, which is the time they took.
  auto first = std::make_shared<result::FirstRows>([&](ByteBuffer d) {
    const std::string_view text(reinterpret_cast<const char*>(d.data()), d.size());
    out.first_rows.assign(d.data(), d.data() + text.rfind("duration"));
  });
  result::EncodingRowSink sink(true, first);
  sink.begin(columns);
  ObjectRows reader(columns, direct ? &sink : nullptr, held);
  const auto send = [&](std::size_t i, result::CellSink& to) {
    if (i < held.size() && held[i]) {
      if (const auto text = reader.text(*reader.cell(i)); text && text->size() % 2 == 0) {
        std::copy(text->begin(), text->end(), to.bytes_room(text->size()));
        return;
      }
    }
    reader.send(i, to);
  };
  json::testing::Pieces pieces(rows, split, first_piece);
  json::TextSource whole(rows), streamed(pieces);
  json::TextSource& s = split ? streamed : whole;
  std::optional<std::string> failure;
  try {
    read_json_list(s, "rows", [&] {
      const bool written = reader.read_row(
          s, [&](json::Source& src, ObjectRows::Cell& to) { read_json_cell(src, rules, to.failure, to); },
          send);
      if (failure) return reader.drop_row();
      for (std::size_t i = 0; i < columns.size() && !reader.whole(); ++i) {
        const ObjectRows::Cell* c = reader.cell(i);
        if (!c)
          failure = "Missing column: " + columns[i].name;
        else if (c->failure)
          failure = *c->failure;
        if (failure) return reader.drop_row();
        if (!written) send(i, sink);
      }
      sink.end_row();
    });
    s.finish();
  } catch (const json::Error& e) {
    out.error = e.what();
  }
  first->want();
  const ByteBuffer document = std::move(sink).document(true, columns, std::nullopt, 0);
  out.document.assign(document.data(), document.data() + document.size());
  out.failure = failure.value_or("");
  return out;
}

// Rows in column order are written into the sink as they are read; a row that fails once some of its cells
// are written, or whose keys leave the column order part way, leaves the reply, the first rows and the
// failure or error exactly as staging every row does.
TEST(ObjectRows, RowsWrittenAsReadLeaveWhatStagedRowsLeave) {
  const std::vector<result::Column> abc{{"a", ""}, {"b", ""}, {"c", ""}};
  const std::string good = R"({"a":"x","b":-2,"c":[1,2]},{"a":"","b":"y\u00e9\n","c":null},)";
  const std::pair<std::vector<result::Column>, std::string> short_cases[] = {
      {abc, "[" + good + R"({"a":"t","b":1.5,"c":true}])"},
      // A failed cell first, in the middle, last; later rows are read and dropped.
      {abc, "[" + good + R"({"a":{},"b":"y","c":3},{"a":"z","b":"z","c":"z"}])"},
      {abc, "[" + good + R"({"a":"x","b":[1,"x"],"c":3},{"a":"z","b":"z","c":"z"}])"},
      {abc, "[" + good + R"({"a":"x","b":"y","c":{}}])"},
      // Keys out of order from the first, the middle, the last member; the order holds again after.
      {abc, "[" + good + R"({"b":"y","a":"x","c":3},)" + good + R"({"a":"z","b":"z","c":"z"}])"},
      {abc, "[" + good + R"({"a":"x","c":[3],"b":"y"},)" + good + R"({"a":"z","b":"z","c":"z"}])"},
      {abc, "[" + good + R"({"a":"x","b":"y","d":[9],"c":"z"},{"a":"z","b":"z","c":"z"}])"},
      // A missing member at the end or in the middle, a repeated one, unknown ones before and after.
      {abc, "[" + good + R"({"a":"x","b":"y"},{"a":"z","b":"z","c":"z"}])"},
      {abc, "[" + good + R"({"a":"x","c":"z"}])"},
      {abc, "[" + good + R"({"a":"x","b":"y","c":"z","a":[7]},{"a":"1","a":"2","b":"3","c":"4"}])"},
      {abc, "[" + good + R"({"a":"x","b":"y","c":"z","d":{}},{"z":1,"a":"x","b":"y","c":"z"}])"},
      // A repeated member whose later value fails, over a written cell that did not.
      {abc, "[" + good + R"({"a":"x","b":"y","c":"z","b":{}}])"},
      // Keys with escapes, keys that are a prefix of the column's name.
      {abc, "[" + good + R"({"\u0061":"x","b":"y","c":"z"},{"a":"x","\u0062":"y","c":"z"}])"},
      {{{"ab", ""}, {"abc", ""}}, R"([{"ab":1,"abc":2},{"a":1,"abc":2},{"ab":1,"ab":2}])"},
      // Malformed JSON after some cells are written: the error, the rows before kept.
      {abc, "[" + good + R"({"a":"x","b":tru}])"},
      {abc, "[" + good + R"({"a":"x","b":"y\q"}])"},
      {abc, "[" + good + R"({"a":"x","b":"y")"},
      {abc, "[" + good + R"({"a":"x","b")"},
      // Columns that share a name are always staged.
      {{{"a", ""}, {"s", ""}, {"a", ""}}, R"([{"a":1,"s":"x"},{"a":1,"s":"x","a":2}])"},
      {{}, R"([{},{"a":1},{}])"},
  };
  for (const auto& [columns, rows] : short_cases) {
    const SinkOutcome staged = through_sink(columns, rows, 0, false);
    for (std::size_t split : {0, 1, 2, 3, 5, 7}) {
      EXPECT_EQ(through_sink(columns, rows, split, true), staged) << rows << " in pieces of " << split;
    }
  }

  // Long texts go to the sink in parts; a row that then fails, reorders or breaks drops them, and a reorder
  // moves them to the staging row whole.
  const std::string big(200000, 'q'), mid(70000, 'm');
  const std::string text_row = R"({"a":")" + big + R"(","b":")" + mid + R"(","c":"s"},)";
  const std::string long_cases[] = {
      "[" + text_row + R"({"a":")" + big + R"(","b":{},"c":1}])",
      "[" + text_row + R"({"a":")" + big + R"(","c":")" + mid + R"(","b":"x"},)" + text_row + "{}]",
      "[" + text_row + R"({"a":")" + big + R"(","b":")" + mid + R"(","c":"s","a":"again"}])",
      "[" + text_row + R"({"a":")" + big + R"(","b":")" + mid + R"(\x"}])",
      "[" + text_row + R"({"a":")" + big + R"(","b":")" + mid.substr(0, 500),
  };
  for (const auto& rows : long_cases) {
    const SinkOutcome staged = through_sink(abc, rows, 0, false);
    for (std::size_t split : {0, 1000, 65536}) {
      EXPECT_TRUE(through_sink(abc, rows, split, true) == staged)
          << rows.substr(0, 50) << "... in pieces of " << split;
    }
  }

  // A held column is sent in its own form as soon as it is read, also before a later reorder or failure.
  const std::vector<bool> held{false, true, false};
  const std::string held_cases[] = {
      "[" + good + R"({"a":"x","b":"y","c":"z"}])",
      "[" + good + R"({"a":"x","b":"y","c":"z","b":"w"},{"a":"x","b":[1],"c":"z"}])",
      "[" + text_row + R"({"a":"x","b":")" + mid + R"(","d":1,"c":"z"},{"a":"x","b":"y"}])",
      "[" + text_row + R"({"a":"x","b":")" + mid + R"(m","d":1,"c":"z"},{"a":"x","b":"y"}])",
  };
  for (const auto& rows : held_cases) {
    const SinkOutcome staged = through_sink(abc, rows, 0, false, held);
    for (std::size_t split : {0, 3, 1000}) {
      EXPECT_TRUE(through_sink(abc, rows, split, true, held) == staged)
          << rows.substr(0, 50) << "... in pieces of " << split;
    }
  }
}

// Keys of every length around the width compared at once, matched in place or not: members of near names (the
// last or first byte changed, one byte shorter or longer) read and dropped before, between and after the
// columns, white space before a column's colon, and each member cut by a piece's end at every byte. Each
// leaves what staging every row leaves.
TEST(ObjectRows, KeysAroundTheCompareWidthLeaveWhatStagedRowsLeave) {
  for (std::size_t length = 9; length <= 18; ++length) {
    const std::string base(length - 1, 'k');
    const std::string one = base + "1", two = "m" + base;
    const std::vector<result::Column> columns{{one, ""}, {two, ""}};
    const auto member = [](const std::string& key, std::string_view value) {
      return "\"" + key + "\":" + std::string(value);
    };
    const std::string near[] = {base + "3", "n" + base, base, one + "1", two.substr(1), two + "m"};
    std::string rows = "[{" + member(one, R"("x")") + "," + member(two, "1") + "}";
    for (const auto& key : near) {
      rows += ",{" + member(key, "0") + "," + member(one, R"("x")") + "," + member(two, "2") + "}";
      rows += ",{" + member(one, R"("y")") + "," + member(key, "0") + "," + member(two, "3") + "}";
      rows += ",{" + member(one, R"("z")") + "," + member(two, "4") + "," + member(key, "0") + "}";
      rows += ",{" + member(one, R"("x")") + "," + member(two, "5") + "}";
    }
    // The key whole but for its last byte: white space before the colon.
    rows += ",{\"" + one + "\" :\"s\"," + member(two, "6") + "},{" + member(one, R"("t")") + ",\"" + two +
            "\" :7}]";
    const SinkOutcome staged = through_sink(columns, rows, 0, false);
    ASSERT_EQ(staged.error, "") << rows;
    ASSERT_EQ(staged.failure, "") << rows;
    EXPECT_EQ(through_sink(columns, rows, 0, true), staged) << rows;
    // The first row's members cut at every byte, and every member once cut by pieces of their length.
    for (std::size_t cut = 1; cut < 2 * length + 16; ++cut)
      EXPECT_EQ(through_sink(columns, rows, rows.size(), true, {}, cut), staged) << rows << " cut at " << cut;
    for (std::size_t split : {length + 3, length + 4, length + 5})
      EXPECT_EQ(through_sink(columns, rows, split, true), staged) << rows << " in pieces of " << split;
  }
}

// What the reader says of each column's cell after each row (whether a member named it, and its failure),
// also after rows the service's loop would not go on from.
std::vector<std::vector<std::pair<bool, std::optional<std::string>>>> cells_after_each_row(
    const std::vector<result::Column>& columns, std::string_view rows, bool direct) {
  const CellRules rules{true, "Invalid 'blob' value."};
  result::EncodingRowSink sink(true);
  sink.begin(columns);
  ObjectRows reader(columns, direct ? &sink : nullptr);
  json::TextSource s(rows);
  std::vector<std::vector<std::pair<bool, std::optional<std::string>>>> out;
  each_object_row(s, reader, rules, [&] {
    auto& seen = out.emplace_back();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const ObjectRows::Cell* c = reader.cell(i);
      seen.emplace_back(c != nullptr, c ? c->failure : std::nullopt);
    }
    reader.drop_row();
  });
  return out;
}

// Cells written plain into the sink are the row's own in every later look: a failure of an earlier row's cell
// is gone from a row written whole and from rows after it, and a row that leaves the column order or lacks a
// column part way names its plain cells as read.
TEST(ObjectRows, PlainCellsAreTheRowsOwnWhenLookedAt) {
  const std::vector<result::Column> abc{{"a", ""}, {"b", ""}, {"c", ""}};
  const char* const rows =
      R"([{"a":"x","b":{},"c":"z"},{"a":"x","b":"y","c":"z"},{"a":"x","b":"y","c":"z"},)"
      R"({"a":"x","b":{},"c":"z"},{"a":"x","b":"y","c":{}},{"a":"x","b":"y","d":1,"c":"z"},)"
      R"({"a":"x","b":"y"},{"a":"x","b":"y","c":"z"},{"a":"x","c":"z","b":"y"},{"a":"x"},{}])";
  EXPECT_EQ(cells_after_each_row(abc, rows, true), cells_after_each_row(abc, rows, false));
}

// A row of every kind of cell, its members matched and its values read in place in compact text, and the same
// row in each form that leaves that path for the members' own reads: white space anywhere, escaped keys and
// values, text beyond ASCII, numbers the in-place read leaves, nested values, keys out of order, unknown and
// repeated keys. Each gives the reply, first rows and failure of the compact row read by staging, whole or in
// pieces; the compact row follows each, so that numbers have the room to be read in place.
TEST(ObjectRows, CompactRowsAndEveryOtherFormGiveTheSameReply) {
  const std::vector<result::Column> columns{{"t", ""}, {"i", ""}, {"u", ""}, {"g", ""}, {"f", ""},
                                            {"n", ""}, {"y", ""}, {"x", ""}, {"b", ""}};
  const std::string compact = R"({"t":"text","i":-12,"u":18446744073709551615,"g":9223372036854775808,)"
                              R"("f":2.5,"n":null,"y":true,"x":false,"b":[1,2]})";
  // Each form: the compact row with its first `what` made `with`.
  const std::pair<std::string_view, std::string_view> changes[] = {
      {"", ""},
      {"{", "{ "},
      {"]}", "] }"},
      {R"("t":)", R"("t" :)"},
      {":-12", ": -12"},
      {"615,", "615 ,"},
      {R"(,"n")", R"(, "n")"},
      {R"(,"i")", ",\n\t\"i\""},
      {R"(,"b")", ",\r\n\"b\""},
      {"[1,2]", "[ 1, 2 ]"},
      {R"("t":)", R"("\u0074":)"},
      {R"("text")", R"("te\u0078t")"},
      {"2.5", "25e-1"},
      {"2.5", "0.250e1"},
      {R"({"t":"text","i":-12,)", R"({"i":-12,"t":"text",)"},
      {R"(,"b")", R"(,"z":"t","b")"},
      {"]}", R"(],"q":{}})"},
      {R"({"t":"text")", R"({"t":"old","t":"text")"},
      {"{", R"({"tt":1,)"},
  };
  const SinkOutcome expected = through_sink(columns, "[" + compact + "," + compact + "]", 0, false);
  ASSERT_EQ(expected.failure, "");
  ASSERT_EQ(expected.error, "");
  for (const auto& [what, with] : changes) {
    std::string form = compact;
    form.replace(form.find(what), what.size(), with);
    const std::string rows = "[" + form + "," + compact + "]";
    for (std::size_t split : {0, 1, 2, 3, 5, 7, 40}) {
      EXPECT_EQ(through_sink(columns, rows, split, true), expected) << form << " in pieces of " << split;
      EXPECT_EQ(through_sink(columns, rows, split, false), expected) << form << " in pieces of " << split;
    }
  }

  // More rows than objects may nest: each row's object is left as it was entered.
  std::string many = "[" + compact;
  for (int r = 0; r < 300; ++r) many += "," + compact;
  many += "]";
  EXPECT_EQ(through_sink(columns, many, 0, true), through_sink(columns, many, 0, false));

  // Values the in-place read leaves give their own cells: texts with escapes or beyond ASCII, numbers past
  // 19 digits or with exponents, minus zero; and values that fail a cell or the reply.
  const std::vector<result::Column> one{{"v", ""}, {"w", ""}};
  const std::string room = R"(,"w":"a text that leaves the room a number is read in place with"})";
  const std::string values[] = {
      R"("a\"b")",
      R"("caf\u00e9")",
      "\"caf\xc3\xa9\"",
      "\"\"",
      "12345678901234567890",
      "-9223372036854775808",
      "-9223372036854775809",
      "1e2",
      "-0",
      "0.1",
      "1.5E-3",
      "9007199254740993.5",
      "[]",
      "[256]",
      "{\"a\":1}",
      // Malformed: the reply's error is the members' own.
      "nul",
      "tru",
      "fals",
      "nullx",
      "01",
      "-",
      "1.",
      "\"a",
      "\"\x01\"",
      "\"\xff\"",
      ":1",
      "",
      "}",
  };
  std::vector<std::string> rows_cases;
  for (const auto& value : values) rows_cases.push_back(R"([{"v":)" + value + room + "]");
  // Members that are no key and value, where a key matched or not.
  for (const char* member :
       {R"("v" 1)", R"("v"x1)", R"("v"1)", R"("v",1)", R"("v")", R"("vv)", "v:1", R"("w":1)"})
    rows_cases.push_back(std::string("[{") + member + room + "]");
  for (const auto& rows : rows_cases) {
    const SinkOutcome staged = through_sink(one, rows, 0, false);
    for (std::size_t split : {0, 1, 3, 7}) {
      EXPECT_EQ(through_sink(one, rows, split, true), staged) << rows << " in pieces of " << split;
    }
  }
}

// The text in two pieces, cut before byte `cut`, each in memory of its own.
class TwoPieces final : public json::ChunkStream {
 public:
  TwoPieces(std::string_view text, std::size_t cut) : parts_{text.substr(0, cut), text.substr(cut)} {}
  std::string_view next() override {
    if (at_ == 2) return {};
    const std::string_view part = parts_[at_++];
    piece_ = std::make_unique<char[]>(part.size() + 1);
    std::copy(part.begin(), part.end(), piece_.get());
    return {piece_.get(), part.size()};
  }

 private:
  std::string_view parts_[2];
  std::size_t at_ = 0;
  std::unique_ptr<char[]> piece_;
};

// How a list of rows is read: a row at a time, all rows in one call, or all in one call from the list
// buffered (no text).
enum class RowsRead { OneByOne, AtOnce, Buffered };

// Rows sent as arrays of cells, read by JsonCells as rqlite and D1 read them: `typed` through an
// EncodingRowSink (the row loop's typed cells written uncounted), else through the RowSink's virtual calls,
// which count every cell; the text cut before byte `cut` (0: whole).
SinkOutcome through_json_cells(std::string_view rows, std::size_t cut, bool typed,
                               RowsRead how = RowsRead::OneByOne) {
  const CellRules rules{true, "Invalid 'blob' value."};
  const std::vector<result::Column> columns{{"a", ""}};
  SinkOutcome out;
  result::EncodingRowSink sink(true);
  sink.begin(columns);
  TwoPieces pieces(rows, cut);
  json::TextSource whole(rows), streamed(pieces);
  json::TextSource& s = cut ? streamed : whole;
  std::optional<std::string> failure;
  const auto read = [&](auto& to) {
    JsonCells cells{rules, failure, to};
    const auto row_end = [&](std::size_t n) { cells.end_row(n); };
    switch (how) {
      case RowsRead::OneByOne:
        read_json_list(s, "rows", [&] { cells.end_row(read_json_row(s, "rows", cells)); });
        break;
      case RowsRead::AtOnce:
        read_json_rows(s, "rows", cells, row_end);
        break;
      case RowsRead::Buffered:
        read_json_rows(*s.buffer(), "rows", cells, row_end);
        break;
    }
    s.finish();
  };
  try {
    if (typed)
      read(sink);
    else
      read(static_cast<result::RowSink&>(sink));
  } catch (const json::Error& e) {
    out.error = e.what();
  }
  const ByteBuffer document = std::move(sink).document(true, columns, std::nullopt, 0);
  out.document.assign(document.data(), document.data() + document.size());
  out.failure = failure.value_or("");
  return out;
}

// Plain texts of every length around the 16-byte steps of the copy made while a text is scanned and its
// limit, and texts whose first escape or non-ASCII byte stands after bytes already copied.
std::string texts_around_the_copy() {
  std::string row = "[[";
  for (std::size_t n = 0; n <= json::TextSource::kCopiedText + 2; ++n) {
    std::string text(n, 'a');
    for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
    row += "\"" + text + "\",";
  }
  for (const char* stop : {"\\n", "\\\"", "\xc3\xa9", "\\u00e9"})
    for (std::size_t at : {15, 16, 17, 31, 32, 40, 47}) row += "\"" + std::string(at, 'b') + stop + "c\",";
  return row + "0]," + std::string(70, ' ') + "[\"d\"]]";
}

// The row loop with its typed cells gives the reply the per-cell calls give, cut by a piece's end before any
// byte: numbers at the fast paths' edges (19 and 20 digits, minus zero, exponents, fractions that round),
// texts short and long, and cells the loop leaves (escapes, arrays, objects, white space around separators).
TEST(JsonCells, TypedRowsEncodeAsTheirCellsOneByOne) {
  const std::string room(70, ' ');
  const std::string rows[] = {
      "[[0,\"name 0\",0.5,\"a note of some length\",1],[1,\"name 1\",1.0,\"a note\",0]," + room + "[]]",
      "[[1234567890123456789,12345678901234567890,-9223372036854775808,-9223372036854775809,-0,-0.0,0.1,"
      "0.30000000000000004,1e2,-2.5E-3,9007199254740993.5,1234567.1234567,12345678.12345678]," +
          room + "[1]]",
      "[[null,true,false,\"\",\"a\\\"b\",\"caf\\u00e9\",\"caf\xc3\xa9\",[0,255],[256],{\"k\":1}]," + room +
          "[\"" + std::string(300, 'x') + "\",\"" + std::string(70000, 'y') + "\"]]",
      "[[ 1 ,2, 3,\"x\" ,null],[ ],[\n4\t],[5 ]," + room + "[6]]",
      texts_around_the_copy(),
  };
  for (const std::string& text : rows) {
    const SinkOutcome expected = through_json_cells(text, 0, false);
    ASSERT_EQ(expected.error, "") << text.substr(0, 80);
    const std::size_t step = text.size() > 1000 ? 97 : 1;
    for (std::size_t cut = 0; cut < text.size(); cut += step) {
      ASSERT_EQ(through_json_cells(text, cut, true), expected) << text.substr(0, 80) << " cut at " << cut;
    }
  }
  // Malformed rows fail as the per-cell calls fail them, at the same place.
  for (const char* text : {"[[1,]]", "[[1 2]]", "[[,1]]", "[[1,,2]]", "[[1,nul]]", "[[\"a\",01]]", "[[1,-]]",
                           "[[1.]]", "[[1],", "[[\"a]]"}) {
    const SinkOutcome expected = through_json_cells(text, 0, false);
    EXPECT_NE(expected.error, "") << text;
    for (std::size_t cut = 0; cut < std::string_view(text).size(); ++cut)
      EXPECT_EQ(through_json_cells(text, cut, true).error, expected.error) << text << " cut at " << cut;
  }
}

// A list's rows read in one call encode as read a row at a time, and so does the list buffered: the same
// reply and the same error, cut by a piece's end before any byte.
TEST(JsonCells, RowsReadAtOnceEncodeAsReadOneByOne) {
  const std::string room(70, ' ');
  const std::string rows[] = {
      "[[0,\"name 0\",0.5,\"a note of some length\",1],[1,\"name 1\",1.0,\"a note\",0]," + room + "[]]",
      "[[null,true,false,\"\",\"a\\\"b\",[0,255],[256],{\"k\":1}]," + room + "[\"" + std::string(300, 'x') +
          "\"],[2]]",
      "[ [ 1 ,2, 3,\"x\" ,null] ,[ ],[\n4\t],[5 ]," + room + "[6] ]",
      "[]",
      "[[]]",
      "[[1],]",
      "[[1] [2]]",
      "[[1],2]",
      "[[1],[2,]]",
      "[[1],[",
      "[[1]",
  };
  for (const std::string& text : rows) {
    const SinkOutcome expected = through_json_cells(text, 0, true);
    if (expected.error.empty()) {  // malformed text is refused whole when buffered
      EXPECT_EQ(through_json_cells(text, 0, true, RowsRead::Buffered), expected) << text;
    }
    for (std::size_t cut = 0; cut < text.size(); ++cut) {
      EXPECT_EQ(through_json_cells(text, cut, true, RowsRead::AtOnce), through_json_cells(text, cut, true))
          << text.substr(0, 80) << " cut at " << cut;
    }
  }
}

TEST(ObjectRows, ARowThatIsNoObjectIsRefused) {
  const std::vector<result::Column> a{{"a", ""}};
  for (const char* rows : {"[[1]]", R"([{"a":1,}])", R"([{"a":1e999}])", R"([{"a":1 "b":2}])"}) {
    EXPECT_THROW(by_object_rows(a, rows, CellRules{}), json::Error) << rows;
  }
}

}  // namespace
}  // namespace qx::httpsql
