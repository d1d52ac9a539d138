// The Databend client against a fake query API: the request body and session, paging by next_uri and
// final_uri, cell conversion and its failures, and the status and server texts.
#include "engines/databend/databend_client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "engines/testing/fake_server.h"
#include "httpsql/text.h"
#include "json/error.h"
#include "json/testing/pieces.h"
#include "json/text_source.h"
#include "result/encoding_row_sink.h"
#include "result/testing/list_sink.h"
#include "support/runtime.h"
#include "testing/same_bytes.h"

namespace qx::engines {
namespace {

using result::SqlValue;

// Each test queues replies with play, and the fake server hands them out one per request in order,
// whatever the path. The handler runs apart from the test's thread, so the script is touched only
// under the mutex.
class DatabendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // recorded wraps the handler so that the tests can ask the server afterwards which requests it
    // saw.
    auto handler = server.recorded([this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      // One request more than was scripted gets a 500, so a client that pages too far fails its
      // query and does not wait forever.
      if (script.empty()) {
        res.status = 500;
        return;
      }
      auto [status, body] = script.front();
      script.pop_front();
      res.status = status;
      if (!body.empty()) res.set_content(body, "application/json");
    });
    // POST and GET share the handler and so the queue: a statement and its pages are scripted as
    // one list.
    server.server().Post("/v1/query", handler);
    server.server().Get(R"(/v1/query/.*)", handler);
    server.start();
  }
  // Replaces whatever an earlier call left in the queue.
  void play(std::vector<std::pair<int, std::string>> replies) {
    std::lock_guard lock(mutex);
    script.assign(replies.begin(), replies.end());
  }
  DatabendClient connect(std::string password = "pw") {
    DatabendOptions o;
    o.host = "127.0.0.1";
    // Read from the running server, so connect has to come after SetUp has started it.
    o.port = static_cast<std::uint16_t>(server.port());
    o.user = "root";
    o.password = std::move(password);
    o.database = "default";
    return databend_connect(rt.executor(), o);
  }
  result::QueryResult query(DatabendClient& c, std::string sql = "SELECT 1") {
    return rt.block_on(databend_query(c, std::move(sql)));
  }
  // Returns the text of the client's error. The marker for success makes a query that wrongly
  // succeeds show up in the comparison; exceptions of other types escape and fail the test.
  std::string failure(DatabendClient& c) {
    try {
      query(c);
    } catch (const DatabendClientError& e) {
      return e.what();
    }
    return "<succeeded>";
  }

  Runtime rt{2, 2};
  testing::FakeEngine server;
  std::mutex mutex;
  std::deque<std::pair<int, std::string>> script;
};

// Builds a page with the state and stats in front, so rest must not be empty and must bring
// "data". std::to_string writes six decimals, so 12.9 travels as 12.900000.
std::string answer(const std::string& rest, const std::string& state = "Succeeded", double ms = 1) {
  return R"({"state":")" + state + R"(","stats":{"running_time_ms":)" + std::to_string(ms) + "}," + rest +
         "}";
}

// Four replies for one statement: rows before any schema, then the schema that counts, then a page
// with a second schema whose next and final URIs are equal, and last the final page, whose rows
// and error must not show.
TEST_F(DatabendTest, PagesUntilNoNextUriAndKeepsTheFirstSchemaAndCount) {
  auto c = connect();
  play(
      {{200,
        answer(R"("data":[["lost"]],"next_uri":"/v1/query/q1/page/1","affect":{"count":3})", "Running", 5)},
       {200,
        answer(
            R"("schema":[{"name":"n","type":"Int32"}],"data":[["1"],["+7"]],"next_uri":"/v1/query/q1/page/2",)"
            R"("affect":{"count":5})",
            "Running", 6)},
       {200, answer(R"("schema":[{"name":"x","type":"String"}],"data":[[null,"extra"]],)"
                    R"("next_uri":"/v1/query/q1/final","final_uri":"/v1/query/q1/final")",
                    "Succeeded", 12.9)},
       {200, answer(R"("data":[["ignored"]],"error":{"code":1,"message":"ignored"})", "Succeeded", 40.5)}});
  auto r = query(c, "SELECT n");
  // From the second reply, with the type lower-cased; the "String" schema in the third is ignored.
  EXPECT_EQ(r.columns, (std::vector<result::Column>{{"n", "int32"}}));
  // The row "lost" is gone because no schema was known when it came. "+7" converts to 7, the null
  // stays null, and "extra" lies beyond the single column and stays text.
  EXPECT_EQ(r.rows, (result::RowList{{SqlValue(std::int32_t{1})},
                                     {SqlValue(std::int32_t{7})},
                                     {SqlValue(), SqlValue(std::string("extra"))}}));
  // The first reply said 3, and the 5 in the second does not replace it.
  EXPECT_EQ(r.rows_affected, 3u);
  // Taken from the final page, 40.5 with its fraction dropped, over the 5 and 12.9 recorded before
  // it.
  EXPECT_EQ(r.duration, 40u);
  auto seen = server.seen();
  // One POST and three GETs: the final page is fetched once, although two fields name it.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].body,
            R"({"sql":"SELECT n","session":{"database":"default","settings":{"format_null_as_str":"0"}},)"
            R"("string_fields":true,"pagination":{"wait_time_secs":10}})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "Basic cm9vdDpwdw==");
  EXPECT_EQ(seen[0].header("User-Agent"), "Quarnetix");
  EXPECT_EQ(seen[2].path, "/v1/query/q1/page/2");
  EXPECT_EQ(seen[3].path, "/v1/query/q1/final");
  // Page requests carry the credentials too, not just the POST.
  EXPECT_EQ(seen[3].header("Authorization"), "Basic cm9vdDpwdw==");
}

// Three statements on one client. The first fails but brings a session, the second fails with a
// null session, and the third succeeds; the session from the first must go out with both later
// ones.
TEST_F(DatabendTest, TheServerSessionCarriesOnEvenAfterAnError) {
  auto c = connect("");
  play({{200,
         answer(
             R"("data":[],"session":{"z":1,"database":"db2"},"error":{"code":7,"message":"m","detail":""})")},
        {200, answer(R"("data":[],"session":null,"error":{"code":8,"message":"m","detail":"d"})")},
        {200, answer(R"("data":[])")}});
  // The detail is an empty string here and is left out of the text.
  EXPECT_EQ(failure(c), "Code: 7, Message: m");
  EXPECT_EQ(failure(c), "Code: 8, Message: m, Detail: d");
  query(c);
  auto seen = server.seen();
  // With an empty password the colon after the user name is still encoded.
  EXPECT_EQ(seen[0].header("Authorization"), "Basic cm9vdDo=");
  // The server sent "z" first, but nlohmann::json keeps object keys sorted, so "database" leads
  // when the session goes back.
  EXPECT_NE(seen[1].body.find(R"("session":{"database":"db2","z":1})"), std::string::npos) << seen[1].body;
  // The null session of the second reply did not clear the stored one.
  EXPECT_NE(seen[2].body.find(R"("session":{"database":"db2","z":1})"), std::string::npos) << seen[2].body;
}

TEST_F(DatabendTest, StatusAndBodyFailures) {
  auto c = connect();
  // The first two cases fail by status, with and without a body. The others answer 200 with a body
  // the reader must refuse: a cell that is a number, null data, an unknown state, missing stats
  // and a repeated field.
  const std::vector<std::pair<std::pair<int, std::string>, std::string>> cases = {
      {{401, ""}, "HTTP Status: 401 Unauthorized"},
      {{500, "boom"}, "HTTP Status: 500 Internal Server Error, Body: boom"},
      {{200, answer(R"("data":[[1]])")}, "HTTP: kind=decode, cause="},
      {{200, answer(R"("data":null)")}, "HTTP: kind=decode, cause="},
      {{200, R"({"state":"Other","data":[],"stats":{"running_time_ms":1}})"},
       "HTTP: kind=decode, cause=unknown variant"},
      {{200, R"({"state":"Running","data":[]})"}, "HTTP: kind=decode, cause=missing field `stats`"},
      {{200, answer(R"("data":[],"data":[])")}, "HTTP: kind=decode, cause=duplicate field `data`"},
  };
  for (const auto& [reply, text] : cases) {
    // One reply per case; a single client serves them all, since none of these replies brings a
    // session.
    play({reply});
    const std::string got = failure(c);
    // Compared by prefix, because the parser adds more to its errors than the cases spell out.
    EXPECT_TRUE(got.starts_with(text)) << got;
  }
}

using result::testing::ListSink;

// A long cell of a bool or integer column passes the streamed reader in parts without being held whole, and
// converts or fails as the same cell does in a row list: false, an invalid digit wherever it stands, a number
// too large or too small; a long cell after a failure is read over.
TEST(DatabendCells, ALongCellOfABoolOrIntegerColumnConvertsAsInARowList) {
  // Far longer than the pieces of 16384 bytes used below, so each cell reaches the reader cut into
  // several parts.
  const std::string nines(100000, '9');
  // Covers each way a long cell can end: too large, too small, and an invalid digit at the front,
  // in the middle or at the end. An x after the nines must give the invalid digit and not "too
  // large". For Boolean, even a text that starts with 1 is false, as only "1" alone is true.
  const std::pair<const char*, std::string> cases[] = {
      {"Int64", nines},
      {"Int64", "-" + nines},
      {"UInt64", "-" + nines},
      {"Int32", "+" + nines},
      {"Int8", nines + "x"},
      {"UInt16", "x" + nines},
      {"Int16", "+-" + nines},
      {"Boolean", nines},
      {"Boolean", "1" + nines},
      {"Nullable(Int64)", nines + "0"},
      {"UInt8", nines.substr(0, 50000) + " " + nines},
  };
  // Only the Boolean cases are expected to give a value; any other kind shows as its number, which
  // makes a wrongly accepted integer visible.
  const auto shown = [](const SqlValue& v) -> std::string {
    if (const bool* b = std::get_if<bool>(&v.v)) return *b ? "true" : "false";
    return "a value of kind " + std::to_string(static_cast<int>(v.kind()));
  };
  for (const auto& [type, cell] : cases) {
    std::string expected;
    try {
      result::RowList rows;
      // The cell stands in two rows, so that the second is either converted after the first or
      // read over after its failure.
      databend_convert_rows(rows, {{SqlValue(cell)}, {SqlValue(cell)}},
                            {{"c", httpsql::unicode_lower(type)}});
      ASSERT_EQ(rows.size(), 2u);
      expected = shown(rows[1][0]);
    } catch (const DatabendClientError& e) {
      expected = e.what();
    }
    const std::string body = answer(R"("schema":[{"name":"c","type":")" + std::string(type) +
                                    R"("}],"data":[[")" + cell + R"("],[")" + cell + R"("]])");
    // The schema comes before the data in this body, so the rows go to the sink as they are
    // parsed.
    json::testing::Pieces pieces(body, 16384);
    json::TextSource s(pieces);
    ListSink sink;
    DatabendRowStream stream;
    stream.sink = &sink;
    read_databend_reply(s, &stream);
    s.finish();
    std::string got;
    if (stream.failure) {
      got = stream.failure->what();
    } else {
      ASSERT_EQ(sink.rows.size(), 2u) << type;
      got = shown(sink.rows[1][0]);
    }
    // Prints the first three characters and the length, as the whole cell would flood the log.
    EXPECT_EQ(got, expected) << type << " " << cell.substr(0, 3) << "... of " << cell.size() << " bytes";
  }
}

// The streamed reader sends 64-bit integer cells to the sink as it reads them: the same values and failures
// as the row list makes of the same cells, whether a cell lies whole in a piece of the body or is cut.
TEST(DatabendCells, StreamedIntegersConvertAsInARowList) {
  // Works both sides of each limit: 9223372036854775807 is the largest Int64 and
  // 9223372036854775808 one too many; the same is done for the smallest Int64 and the largest
  // UInt64. The rest vary signs, leading zeros, stray characters and the number of digits.
  const std::pair<const char*, const char*> cases[] = {
      {"Int64", "9223372036854775807"},
      {"Int64", "-9223372036854775808"},
      {"Int64", "9223372036854775808"},
      {"Int64", "-9223372036854775809"},
      {"Int64", "+42"},
      {"Int64", "4x"},
      {"Int64", "--1"},
      {"UInt64", "18446744073709551615"},
      {"UInt64", "18446744073709551616"},
      {"UInt64", "-1"},
      {"UInt64", "+0"},
      {"Nullable(UInt64)", "007"},
      {"Int64", "-0"},
      {"UInt64", "-0"},
      {"Int64", "9999999999999999999"},
      {"UInt64", "9999999999999999999"},
      {"Int64", "-1234567890123456789"},
      {"Int64", "00000000000000000001"},
      {"UInt64", "12345678"},
      {"Int64", "123456789012345"},
      {"UInt64", "-123456789012345"},
      {"Int64", "12345678901234x"},
  };
  for (const auto& [type, cell] : cases) {
    SqlValue expected;
    std::string expected_error;
    // The row-list path sets the expectation, either a value or an error text, so the test needs
    // no table of results.
    try {
      result::RowList rows;
      databend_convert_rows(rows, {{SqlValue(std::string(cell))}}, {{"c", httpsql::unicode_lower(type)}});
      expected = rows[0][0];
    } catch (const DatabendClientError& e) {
      expected_error = e.what();
    }
    const std::string body = answer(R"("schema":[{"name":"c","type":")" + std::string(type) +
                                    R"("}],"data":[[")" + cell + R"("]])") +
                             std::string(32, ' ');  // room to read a whole cell 8 bytes at a time
    // 0 leaves the body whole; 5 cuts it into short pieces, so longer cells are split between
    // reads.
    for (const std::size_t split : {std::size_t{0}, std::size_t{5}}) {
      json::testing::Pieces pieces(body, split);
      json::TextSource s(pieces);
      ListSink sink;
      DatabendRowStream stream;
      stream.sink = &sink;
      read_databend_reply(s, &stream);
      s.finish();
      if (stream.failure) {
        EXPECT_EQ(stream.failure->what(), expected_error) << type << " " << cell << " in pieces of " << split;
      } else {
        ASSERT_EQ(sink.rows.size(), 1u) << type;
        // Without this check a cell that should have failed could pass as long as some row reached
        // the sink.
        EXPECT_EQ(expected_error, "") << type << " " << cell << " in pieces of " << split;
        EXPECT_EQ(sink.rows[0][0], expected) << type << " " << cell << " in pieces of " << split;
      }
    }
  }
}

// The streamed reader gives each reply the rows, the conversion failure or the reading error the row list
// gives it: nulls, cells beyond or short of the columns, cells read over after a failure, a cell that is no
// string, a nested cell, a row cut short; whole or in pieces.
TEST(DatabendCells, StreamedRowsReadAsInARowList) {
  // The first entry holds nulls, a short row and an extra cell. In the second, "maybe" is merely
  // false and "q" is the first failure. The fourth has a number after a failed cell, which must
  // still be refused as no string. The last two are a row cut short and a missing comma.
  const char* data[] = {
      R"([["1","x","true"],[null,null,null],["2"],["3","y","false","extra"],["-4","\u00e9","1"]])",
      R"([["1","x","maybe"],["q","y","true"],["99999999999999999999","\"","1"],[null,"z","0"]])",
      R"([["x","x","true"]])",
      R"([["q","x","true"],[2,"y","true"]])",
      R"([["1",2,"true"]])",
      R"([["1",["x"],"true"]])",
      R"([["1",true,"true"]])",
      R"([["1","x"],["2","y")",
      R"([["1","x" "y"]])",
  };
  const std::vector<result::Column> columns = {{"a", "int64"}, {"b", "string"}, {"c", "boolean"}};
  const std::string schema =
      R"("schema":[{"name":"a","type":"Int64"},{"name":"b","type":"String"},{"name":"c","type":"Boolean"}],)";
  for (const char* d : data) {
    const std::string body = answer(schema + R"("data":)" + d);
    std::string expected;
    result::RowList expected_rows;
    try {
      // Parses the whole body before converting anything, so a malformed body is reported in
      // preference to a cell that does not convert. The streamed side has to match that.
      databend_convert_rows(expected_rows, read_databend_reply(body).data, columns);
    } catch (const std::exception& e) {
      expected = e.what();
    }
    for (const std::size_t split : {std::size_t{0}, std::size_t{3}}) {
      json::testing::Pieces pieces(body, split);
      json::TextSource s(pieces);
      ListSink sink;
      DatabendRowStream stream;
      stream.sink = &sink;
      std::string got;
      try {
        read_databend_reply(s, &stream);
        s.finish();
        // Looked at only once the body has been read to its end. If reading throws, the handler
        // below reports that error, even when a cell had failed before.
        if (stream.failure) got = stream.failure->what();
      } catch (const json::Error& e) {
        got = e.what();
      }
      EXPECT_EQ(got, expected) << d << " in pieces of " << split;
      // After an error the row list is empty while the sink may hold earlier rows, so the rows are
      // compared only on success.
      if (expected.empty()) {
        EXPECT_EQ(sink.rows, expected_rows) << d << " in pieces of " << split;
      }
    }
  }
}

// One reply streamed into `sink`, in pieces cut at `split` (0: whole), which no cell fails.
void read_streamed(const std::string& body, std::size_t split, result::RowSink& sink) {
  // The body must name its schema before its data; otherwise the rows would stay in the returned
  // reply, which is dropped here.
  json::testing::Pieces pieces(body, split);
  json::TextSource s(pieces);
  DatabendRowStream stream;
  stream.sink = &sink;
  read_databend_reply(s, &stream);
  s.finish();
  // The message is evaluated only when the expectation fails, and so only when there is a failure
  // to read.
  EXPECT_FALSE(stream.failure) << stream.failure->what();
}

// Rows read into an encoded reply, where short plain strings are copied as they are scanned, encode as the
// same rows read one cell at a time: a column that converts its cells (a float, a bool) never keeps one as
// text; text cells of every length around the copy's steps, beside nulls, escapes and bytes beyond ASCII, in
// text columns and beyond them; whole or in pieces.
TEST(DatabendCells, EncodedRowsAreTheRowsReadCellByCell) {
  // "1.5", "true" and "-7" look like other types but must stay text in a String column.
  std::vector<std::string> cells = {"null",      R"("1.5")",    R"("true")",    R"("-7")",
                                    R"("a\"b")", R"("\u00e9")", "\"\xc3\xa9\"", R"("a\\b")"};
  // The lengths sit on and next to multiples of 8 and 16, with the letter varying by length so
  // that swapped cells show.
  for (std::size_t length : {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 46, 47, 48, 49, 64})
    cells.push_back("\"" + std::string(length, static_cast<char>('a' + length % 26)) + "\"");
  std::string data = "[";
  // Each row takes one cell for the String column, a float and a bool by its number, the next cell
  // for the Nullable(String) column, and the one after that beyond the four columns. The index
  // wraps, so every cell takes each of the three text places once.
  for (std::size_t k = 0; k < cells.size(); ++k) {
    data += k ? ",[" : "[";
    data += cells[k] + ",\"" + std::to_string(k) + ".5\"," + (k % 2 ? "\"true\"," : "\"false\",") +
            cells[(k + 1) % cells.size()] + "," + cells[(k + 2) % cells.size()];
    data += "]";
  }
  const std::string body =
      answer(R"j("schema":[{"name":"a","type":"String"},{"name":"b","type":"Float64"},)j"
             R"j({"name":"c","type":"Boolean"},{"name":"d","type":"Nullable(String)"}],)j"
             R"j("data":)j" +
             data + "]") +
      std::string(64, ' ');
  for (const std::size_t split : {std::size_t{0}, std::size_t{7}}) {
    const auto read = [&](result::RowSink& sink) { read_streamed(body, split, sink); };
    ListSink list;
    read(list);
    ASSERT_EQ(list.rows.size(), cells.size());
    // Row 0 carries "0.5" in its second column and row 1, being odd, "true" in its third: both
    // must arrive as values and not as text.
    EXPECT_EQ(list.rows[0][1], SqlValue(0.5));
    EXPECT_EQ(list.rows[1][2], SqlValue(true));
    result::EncodingRowSink encoded(false);
    read(encoded);
    // The rows gathered by the list sink are encoded separately and serve as the reference, so the
    // two documents must agree byte for byte.
    EXPECT_TRUE(test_support::same_bytes(std::move(encoded).document(true, {}, std::nullopt, 0).span(),
                                         result::encode_select_document(list.rows).span()))
        << "in pieces of " << split;
  }
}

// Once a cell has failed, the cells after it are read over, in its row, its page and the pages after: the
// query fails with the first failure, whatever they hold.
TEST(DatabendCells, TheFirstFailureStands) {
  // Fails at "q" in the second row. The numbers after it are out of range and would give a "too
  // large" text, so the expected message shows which failure was kept.
  const std::string first = answer(
      R"j("schema":[{"name":"a","type":"Int64"},{"name":"b","type":"Int64"},{"name":"c","type":"String"}],)j"
      R"j("data":[["1","2","x"],["q","9223372036854775808","y"],["9223372036854775808","-1","z"]])j");
  // Has no schema of its own and relies on the columns the stream keeps from the first page.
  const std::string next = answer(R"j("data":[["9223372036854775808","18446744073709551616","w"]])j");
  for (const std::size_t split : {std::size_t{0}, std::size_t{5}}) {
    const auto read = [&](result::RowSink& sink) {
      // One stream for both pages, as in a real query; it carries the columns and the failure from
      // the first to the second.
      DatabendRowStream stream;
      stream.sink = &sink;
      for (const auto& page : {first, next}) {
        json::testing::Pieces pieces(page, split);
        json::TextSource s(pieces);
        read_databend_reply(s, &stream);
        s.finish();
        // Checked after each page, so that a later page neither clears nor replaces the failure.
        // ASSERT_TRUE returns from the lambda only, not from the test.
        ASSERT_TRUE(stream.failure) << "in pieces of " << split;
        EXPECT_STREQ(stream.failure->what(), "Parse int: invalid digit found in string")
            << "in pieces of " << split;
      }
    };
    ListSink list;
    read(list);
    // Only the row finished before the failure is left; the failing row and those after it never
    // reach the list.
    EXPECT_EQ(list.rows, (result::RowList{{SqlValue(std::int64_t{1}), SqlValue(std::int64_t{2}),
                                           SqlValue(std::string("x"))}}));
    result::EncodingRowSink encoded(false);
    read(encoded);
  }
}

// Rows wider than the columns whose form the reader keeps at hand, Int64 and UInt64 columns among text and
// converted ones on both sides of that bound, and cells beyond the columns: the rows a row list converts to,
// encoded the same.
TEST(DatabendCells, WideRowsReadAsInARowList) {
  const char* types[] = {"Int64", "String", "UInt64", "Float64", "Nullable(Int64)"};
  const char* cells[] = {"7",
                         "+7",
                         "007",
                         "12",
                         "-0",
                         "3",
                         "123456789012345",
                         "1234567890123456",
                         "9223372036854775807",
                         "-9223372036854775808"};
  // The 70 columns repeat the five types 14 times, and the 73 cells of each row leave three beyond
  // the last column.
  constexpr std::size_t kColumns = 70, kCells = 73;
  std::string schema = R"("schema":[)";
  std::vector<result::Column> columns;
  for (std::size_t i = 0; i < kColumns; ++i) {
    const std::string type = types[i % std::size(types)];
    schema +=
        std::string(i ? "," : "") + R"({"name":"c)" + std::to_string(i) + R"(","type":")" + type + R"("})";
    columns.push_back({"c" + std::to_string(i), httpsql::unicode_lower(type)});
  }
  std::string data = "[";
  result::RowList data_rows;
  for (std::size_t k = 0; k < std::size(cells); ++k) {
    auto& row = data_rows.emplace_back();
    data += k ? ",[" : "[";
    for (std::size_t i = 0; i < kCells; ++i) {
      // A float where the column takes one, no sign in UInt64's.
      const std::size_t type = i % std::size(types);
      // The cells shift by one with each row, so over the ten rows each column that is not Float64
      // meets all ten texts.
      std::string cell = type == 3 ? "1.5" : cells[(k + i) % std::size(cells)];
      // Without its sign, -9223372036854775808 becomes a number that UInt64 holds but Int64 would
      // not, and "-0" becomes "0".
      if (type == 2 && cell.front() == '-') cell.erase(0, 1);
      data += std::string(i ? "," : "") + "\"" + cell + "\"";
      row.push_back(SqlValue(cell));
    }
    data += "]";
  }
  result::RowList expected;
  // data_rows holds the unconverted strings; converting them gives the expectation for both sinks.
  databend_convert_rows(expected, data_rows, columns);
  const std::string body = answer(schema + "]," + R"("data":)" + data + "]") + std::string(64, ' ');
  for (const std::size_t split : {std::size_t{0}, std::size_t{7}}) {
    const auto read = [&](result::RowSink& sink) { read_streamed(body, split, sink); };
    ListSink list;
    read(list);
    EXPECT_EQ(list.rows, expected) << "in pieces of " << split;
    result::EncodingRowSink encoded(false);
    read(encoded);
    EXPECT_TRUE(test_support::same_bytes(std::move(encoded).document(true, {}, std::nullopt, 0).span(),
                                         result::encode_select_document(expected).span()))
        << "in pieces of " << split;
  }
}

TEST(DatabendCells, ConvertByTypeOrFailTheQuery) {
  struct Case {
    const char* type;
    const char* cell;
    SqlValue value;  // Null marks a failure case, whose text is `error`
    std::string error;
  };
  // Types are already lower-cased here, as databend_convert_rows expects. The last entries have no
  // converter and must come back as the same text, with or without the nullable wrapper.
  const std::vector<Case> cases = {
      {"int32", "+7", SqlValue(std::int32_t{7}), ""},
      {"uint8", "-1", SqlValue(), "Parse int: invalid digit found in string"},
      {"uint8", "256", SqlValue(), "Parse int: number too large to fit in target type"},
      {"int8", "-129", SqlValue(), "Parse int: number too small to fit in target type"},
      {"int64", "", SqlValue(), "Parse int: cannot parse integer from empty string"},
      {"int32", " 7", SqlValue(), "Parse int: invalid digit found in string"},
      {"int16", "-", SqlValue(), "Parse int: invalid digit found in string"},
      {"nullable(uint64)", "18446744073709551615", SqlValue(std::uint64_t{UINT64_MAX}), ""},
      {"boolean", "TRUE", SqlValue(true), ""},
      {"boolean", "1", SqlValue(true), ""},
      {"boolean", "t", SqlValue(false), ""},
      {"boolean", "yes", SqlValue(false), ""},
      {"binary", "0a0B", SqlValue(result::SqlBytes{0x0a, 0x0b}), ""},
      {"binary", "abc", SqlValue(), "Parse bytes: Odd number of digits"},
      {"binary", "zz", SqlValue(), "Parse bytes: Invalid character 'z' at position 0"},
      {"float64", "1e3", SqlValue(1000.0), ""},
      {"float32", "0.5", SqlValue(0.5f), ""},
      {"float64", "1,5", SqlValue(), "Parse float: invalid float literal"},
      {"float64", "", SqlValue(), "Parse float: cannot parse float from empty string"},
      {"decimal(10, 2)", "1.50", SqlValue(std::string("1.50")), ""},
      {"nullable(date)", "2024-01-01", SqlValue(std::string("2024-01-01")), ""},
  };
  // One loop serves both kinds of case: a cell that converts when it should fail does not equal
  // the Null in value, and one that throws when it should convert does not equal the empty error.
  for (const auto& k : cases) {
    result::RowList rows;
    try {
      databend_convert_rows(rows, {{SqlValue(std::string(k.cell))}}, {{"c", k.type}});
      EXPECT_EQ(rows, (result::RowList{{k.value}})) << k.type << " " << k.cell;
    } catch (const DatabendClientError& e) {
      EXPECT_EQ(e.what(), k.error) << k.type << " " << k.cell;
    }
  }
  result::RowList rows;
  // Kept out of the table because NaN never compares equal to itself.
  databend_convert_rows(rows, {{SqlValue(std::string("NaN"))}}, {{"c", "float64"}});
  EXPECT_TRUE(std::isnan(std::get<double>(rows[0][0].v)));
  // The fraction is dropped without rounding, negative and NaN give 0, and 1e12 lies beyond 32
  // bits and is capped.
  EXPECT_EQ(databend_duration(12.9), 12u);
  EXPECT_EQ(databend_duration(-1), 0u);
  EXPECT_EQ(databend_duration(NAN), 0u);
  EXPECT_EQ(databend_duration(1e12), 4294967295u);
}

TEST_F(DatabendTest, ConnectBuildsBothUrls) {
  DatabendOptions o;
  // A bare IPv6 address has to gain brackets, or its colons would run into the port; the host that
  // already has them below must not get a second pair.
  o.host = "::1";
  o.port = 8000;
  auto c = databend_connect(rt.executor(), o);
  EXPECT_EQ(c.base_url.href(), "http://[::1]:8000/");
  EXPECT_EQ(c.query_url.href(), "http://[::1]:8000/v1/query");
  o.host = "[::1]";
  // 443 is the default port for https, so it disappears from the URL text, while 8000 above stays.
  o.port = 443;
  o.protocol = settings::HttpProtocol::Https;
  EXPECT_EQ(databend_connect(rt.executor(), o).query_url.href(), "https://[::1]/v1/query");
  // With no host there is no valid URL, so the failure comes at connect, as the client's own error
  // type.
  o.host = "";
  EXPECT_THROW(databend_connect(rt.executor(), o), DatabendClientError);
}

}  // namespace
}  // namespace qx::engines
