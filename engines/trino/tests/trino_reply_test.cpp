// Reading the statement protocol's reply document and converting its rows.
#include "engines/trino/trino_reply.h"

#include <gtest/gtest.h>

#include "json/error.h"
#include "json/testing/pieces.h"
#include "json/text_source.h"
#include "result/testing/list_sink.h"

namespace qx::engines {
namespace {

using result::SqlValue;

// Gives the text of the json::Error a body is refused with, or "<read>" when it is accepted. None
// of the expected fragments occurs in "<read>", so a body that wrongly reads fails its case
// instead of passing unnoticed.
std::string refusal(const std::string& body) {
  try {
    read_trino_reply(body);
  } catch (const json::Error& e) {
    return e.what();
  }
  return "<read>";
}

// The number cases sit just past a limit: 18446744073709551616 is 2^64, one more than a u64 holds,
// and 2147483648 is 2^31, one more than an i32 holds. The trailing "{}" is a second document,
// refused after the first has been read in full.
TEST(TrinoReply, RefusesDocumentsThatDoNotMatch) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"columns":null})", "missing field `stats`"},
      {R"({"stats":null})", "struct QueryStats"},
      {R"({"stats":{},"stats":{}})", "duplicate field `stats`"},
      {R"(["u",null,null])", "struct QueryResponse with 6 elements"},
      {R"({"stats":{},"updateCount":-1})", "u64"},
      {R"({"stats":{},"updateCount":1.5})", "u64"},
      {R"({"stats":{"elapsedTimeMillis":18446744073709551616}})", "u64"},
      {R"({"stats":{},"error":{"errorName":"N","errorCode":2147483648,"errorType":"T","message":"m"}})",
       "i32"},
      {R"({"stats":{},"error":{"errorName":"N","errorType":"T","message":"m"}})",
       "missing field `errorCode`"},
      {R"({"stats":{},"columns":[["a"]]})", "struct Column with 2 elements"},
      {R"({"stats":{}} {})", "trailing characters"},
      {R"([])", "struct QueryResponse with 6 elements"},
      {R"("x")", "struct QueryResponse"},
  };
  for (const auto& [body, expected] : cases) {
    // Matching is by fragment, so whatever else a message says around it is not pinned here.
    const std::string text = refusal(body);
    EXPECT_NE(text.find(expected), std::string::npos) << body << " -> " << text;
  }
}

// A record may come as an object or as an array. The array form goes by position, in the order of
// the field list in TrinoQueryResponse's Describe, so reordering that list breaks the second half
// of this test. The unknown key "extra" is read over.
TEST(TrinoReply, ReadsNullsAsAbsentAndBothRecordForms) {
  auto r = read_trino_reply(
      R"({"nextUri":null,"columns":null,"data":null,"stats":{},"error":null,"updateCount":null,"extra":[{}]})");
  EXPECT_FALSE(r.next_uri || r.columns || r.data || r.error || r.update_count || r.stats.elapsed_time_millis);
  // The two literals join into one array of six: the URI, the columns, the data, the stats as [7],
  // the error as five positions and the update count 3.
  r = read_trino_reply(R"(["http://x/1",[["a","varchar"]],[["v"]],[7],)"
                       R"(["N",-1,"T","m 1:2",{"type":"t","message":null}],3])");
  EXPECT_EQ(*r.next_uri, "http://x/1");
  EXPECT_EQ(r.columns->at(0).type, "varchar");
  EXPECT_EQ(*r.stats.elapsed_time_millis, 7u);
  EXPECT_EQ(*r.update_count, 3u);
  EXPECT_EQ(r.error->error_code, -1);
  // The code and the failure info are read, not shown.
  EXPECT_EQ(fmt_query_error(*r.error), "N: m 1:2 (T)");
}

TEST(TrinoReply, ConvertsCellsByJsonKindAndVarbinaryColumns) {
  auto r = read_trino_reply(
      R"({"stats":{},"data":[[null,true,9223372036854775807,9223372036854775808,-1,1.0,1e3,18446744073709551616,
        "AQID","","AQID","AQID",[1,2],{"b":1,"a":{"c":null},"b":2}],["only"]]})");
  // Eleven columns against a first row of fourteen cells and a second row of one: cells past the
  // columns convert by JSON kind alone, and a short row is left short.
  std::vector<TrinoColumn> columns = {{"a", "x"},         {"b", "x"},         {"c", "x"},        {"d", "x"},
                                      {"e", "x"},         {"f", "x"},         {"g", "x"},        {"h", "x"},
                                      {"i", "varbinary"}, {"j", "varbinary"}, {"k", "VARBINARY"}};
  result::RowList rows = std::move(*r.data);
  // The return value is the failure's text, so an empty optional means the page converted.
  EXPECT_FALSE(trino_convert_page(rows, columns));
  // Integers keep the narrowest fit: 9223372036854775807 is signed, one more is unsigned, and 2^64
  // falls to a double. In the object cell the second "b" replaces the first, and the keys come out
  // sorted.
  const result::RowList expected = {
      {SqlValue(), SqlValue(true), SqlValue(std::int64_t{INT64_MAX}),
       SqlValue(std::uint64_t{9223372036854775808u}), SqlValue(std::int64_t{-1}), SqlValue(1.0),
       SqlValue(1000.0), SqlValue(18446744073709551616.0), SqlValue(result::SqlBytes{1, 2, 3}),
       SqlValue(result::SqlBytes{}),
       // Upper case is another type; beyond the columns a string stays text.
       SqlValue(std::string("AQID")), SqlValue(std::string("AQID")), SqlValue(std::string("[\n  1,\n  2\n]")),
       SqlValue(std::string("{\n  \"a\": {\n    \"c\": null\n  },\n  \"b\": 2\n}"))},
      {SqlValue(std::string("only"))}};
  EXPECT_EQ(rows, expected);

  // "AQ" lacks its padding, which the decoder does not accept.
  auto bad = read_trino_reply(R"({"stats":{},"data":[["AQ"]]})");
  EXPECT_TRUE(trino_convert_page(*bad.data, {{"v", "varbinary"}}));
}

// Rows read as they stream are the page trino_convert_page makes of the same reply, with its failure; a row
// that does not read fails as the page does, whole or in pieces.
TEST(TrinoReply, StreamedRowsAreTheConvertedPage) {
  // The varbinary column stands between two others, so a failing cell has text on both sides of
  // it.
  const std::vector<TrinoColumn> columns = {{"a", "x"}, {"b", "varbinary"}, {"c", "x"}};
  // The first reply converts, the second reads but fails to decode "AQ", and the last three are
  // not JSON.
  const char* data[] = {
      R"([[null,"AQID","x"],[true,"","\u00e9"],[-1,"AQID",1.5,"beyond"],["y"],[[1],{"k":2},"z"]])",
      R"([["a","AQ","b"],["c","AQID",1],["d","AQ","e"]])",
      R"([["a","AQID",]])",
      R"([["a","AQID")",
      R"([["a" "AQID"]])",
  };
  for (const char* d : data) {
    const std::string body = std::string(R"({"stats":{},"data":)") + d + "}";
    // The page path sets the reference: either the parse error's text, or the page together with
    // its conversion failure.
    std::string expected;
    result::RowList page;
    std::optional<std::string> failure;
    try {
      page = std::move(*read_trino_reply(body).data);
      failure = trino_convert_page(page, columns);
    } catch (const json::Error& e) {
      expected = e.what();
    }
    // With its quotes "AQID" takes six characters, so pieces of 3 force a cell to be put together
    // across reads.
    for (const std::size_t split : {std::size_t{0}, std::size_t{3}}) {
      json::testing::Pieces pieces(body, split);
      json::TextSource s(pieces);
      result::testing::ListSink sink;
      TrinoRowStream stream;
      stream.sink = &sink;
      stream.columns = columns;
      // Stands for a later reply of a statement whose columns are known. With first left true, a
      // reply without columns would keep its rows in data and the sink would get none.
      stream.first = false;
      std::string got;
      try {
        read_trino_reply(s, &stream);
        // The text overload of read_trino_reply finishes its source itself; this one leaves that
        // to the caller, and the two errors compare alike only if both do it.
        s.finish();
      } catch (const json::Error& e) {
        got = e.what();
      }
      EXPECT_EQ(got, expected) << d << " in pieces of " << split;
      if (!expected.empty()) continue;
      EXPECT_EQ(stream.failure, failure) << d;
      // After a failed cell the sink and the page may each hold part of the rows, so there is
      // nothing to compare.
      if (!failure) {
        EXPECT_EQ(sink.rows, page) << d << " in pieces of " << split;
      }
    }
  }
}

}  // namespace
}  // namespace qx::engines
