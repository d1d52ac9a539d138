// The ClickHouse client against a fake server written from the HTTP interface's rules: the session and
// database parameters, replies by status and content type, cell conversion and the failure texts.
#include "engines/clickhouse/clickhouse_client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "engines/testing/fake_server.h"
#include "httpsql/text.h"
#include "proxy/testing/ssh_fixture.h"
#include "result/encoding_row_sink.h"
#include "result/testing/list_sink.h"
#include "support/runtime.h"
#include "support/uuid.h"
#include "testing/same_bytes.h"

namespace qx::engines {
namespace {

using result::SqlValue;
using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;

const std::string kNull = "\xe1\xb4\xba\xe1\xb5\x81\xe1\xb4\xb8\xe1\xb4\xb8";

// Each test sets the fake server's answer with reply(), connects a client to it and runs
// statements through query() or failure(). The requests the server recorded are then read back
// from `server`.
class ClickHouseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The route is registered once and looks up the current answer on each request, so a test can
    // change the reply between two statements of one client.
    server.server().Post("/", server.recorded([this](const httplib::Request& req, httplib::Response& res) {
      Answer a;
      {
        // The handler runs on a thread of the server while the test thread may be replacing the
        // answer. The copy is taken under the lock and called after it is released.
        std::lock_guard lock(mutex);
        a = answer;
      }
      a(req, res);
    }));
    server.start();
  }
  void answer_with(Answer a) {
    std::lock_guard lock(mutex);
    answer = std::move(a);
  }
  // Sets the reply for every request until the next call. An empty summary sends no summary
  // header, and an empty type sends no Content-Type at all.
  void reply(int status, std::string body, std::string type, std::string summary = {}) {
    // Captures by value, because the answer runs after this call has returned and its parameters
    // are gone.
    answer_with([=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      if (!summary.empty()) res.set_header("X-ClickHouse-Summary", summary);
      if (type.empty()) {
        // Assigning the body directly leaves Content-Type unset, which set_content would fill in.
        // The missing-header case depends on this.
        res.body = body;
      } else {
        res.set_content(body, type);
      }
    });
  }
  ClickHouseOptions options() {
    ClickHouseOptions o;
    o.host = "127.0.0.1";
    // The port is known only once the server has started, which SetUp has done before a test body
    // runs.
    o.port = static_cast<std::uint16_t>(server.port());
    o.user = "default";
    o.password = "secret";
    o.database = "analytics";
    return o;
  }
  ClickHouseClientPtr connect(ClickHouseOptions o) { return clickhouse_connect(rt.executor(), o); }
  result::QueryResult query(const ClickHouseClientPtr& c, std::string sql = "SELECT 1") {
    return rt.block_on(clickhouse_query(c, std::move(sql)));
  }
  // Runs the default statement and gives the error's text. Only ClickHouseError is caught, so an
  // exception of another type escapes and fails the test by itself.
  std::string failure(const ClickHouseClientPtr& c) {
    try {
      query(c);
    } catch (const ClickHouseError& e) {
      return e.what();
    }
    // Returned rather than asserted, so an unexpected success shows up as a mismatch in the
    // caller's comparison.
    return "<succeeded>";
  }

  Runtime rt{2, 2};
  testing::FakeEngine server;
  std::mutex mutex;
  Answer answer;
};

// Three statements follow session_started through its change: the first is refused and leaves it
// false, the second succeeds and sets it, and the third therefore goes without the database.
TEST_F(ClickHouseTest, SendsTheStatementWithTheSessionAndTheDatabaseUntilTheFirstSuccess) {
  auto c = connect(options());
  reply(500, "boom", "text/plain");
  // The plain text body "boom" does not reach the error; only the status line does.
  EXPECT_EQ(failure(c), "Error: HTTP Status: 500 Internal Server Error");
  // An empty text/plain reply with a 2xx status counts as a success, which is enough to start the
  // session.
  reply(200, "", "text/plain; charset=UTF-8");
  query(c, "SELECT 2");
  // Copied after the first success, so the copy takes over a started session.
  auto copy = clone_clickhouse_client(*c);
  query(c, "SELECT 3");

  auto seen = server.seen();
  // Fatal on a mismatch, because the lines below index the three requests.
  ASSERT_EQ(seen.size(), 3u);
  const auto& first = seen[0];
  EXPECT_EQ(first.param("session_id"), c->session_id);
  EXPECT_TRUE(is_uuid_text(first.param("session_id")));
  EXPECT_EQ(first.param("session_timeout"), "600");
  EXPECT_EQ(first.param("database"), "analytics");
  EXPECT_EQ(first.header("X-ClickHouse-User"), "default");
  EXPECT_EQ(first.header("X-ClickHouse-Key"), "secret");
  EXPECT_EQ(first.header("X-ClickHouse-Format"), "JSONCompactStrings");
  EXPECT_EQ(first.header("User-Agent"), "Quarnetix");
  EXPECT_EQ(first.header("Content-Type"), "<none>");
  EXPECT_EQ(first.body, "SELECT 1");
  // A refused first statement leaves the session unstarted: the database goes again.
  EXPECT_EQ(seen[1].param("database"), "analytics");
  EXPECT_EQ(seen[1].body, "SELECT 2");
  EXPECT_FALSE(seen[2].has_param("database"));
  EXPECT_EQ(seen[2].param("session_id"), c->session_id);
  // A copy keeps the session and its state, then goes its own way.
  EXPECT_EQ(copy->session_id, c->session_id);
  EXPECT_TRUE(copy->session_started.load());
  auto fresh = connect(options());
  // This copy is taken before any statement ran. The flag is copied by value, so the success of
  // `fresh` below must leave the copy's flag false.
  auto fresh_copy = clone_clickhouse_client(*fresh);
  query(fresh);
  EXPECT_FALSE(fresh_copy->session_started.load());
  EXPECT_NE(fresh->session_id, c->session_id);
}

TEST_F(ClickHouseTest, ABlankDatabaseIsNeverSent) {
  auto o = options();
  // A space, a tab and the ideographic space U+3000 in UTF-8: blank is judged by Unicode white
  // space, not by ASCII alone.
  o.database = " \t\xe3\x80\x80";
  reply(200, "", "text/plain");
  query(connect(o));
  EXPECT_FALSE(server.last().has_param("database"));
}

// All of these failures come from connect itself, before a statement is sent. The third case has
// both a bad host and a bad user name, and expects the URL error, which fixes the order of the two
// checks.
TEST_F(ClickHouseTest, ConnectChecksTheUrlThenTheHeaders) {
  struct Case {
    std::string host, user, password, error;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "a\nb", "", "Invalid Header Value"},
      {"127.0.0.1", "ok", std::string("p\x7f", 2), "Invalid Header Value"},
      {"bad host", "a\nb", "", "URL error: "},
  };
  for (const auto& k : cases) {
    auto o = options();
    o.host = k.host;
    o.user = k.user;
    o.password = k.password;
    try {
      connect(o);
      // Reached only when connect accepted the bad input; without it such a case would pass
      // unnoticed.
      ADD_FAILURE() << k.host;
    } catch (const ClickHouseError& e) {
      // Only the start is compared, since the URL error goes on with its cause.
      EXPECT_TRUE(std::string(e.what()).starts_with(k.error)) << e.what();
    }
  }
  // Tab and bytes above 127 are header bytes like any other.
  auto o = options();
  o.user = "t\tu\xc3\xa9";
  EXPECT_NO_THROW(connect(o));
  // An IPv6 address gets its brackets when it comes without them and keeps a single pair when it
  // has them, so both spellings give the same URL.
  o.host = "::1";
  o.port = 8123;
  EXPECT_EQ(connect(o)->url.href(), "http://[::1]:8123/");
  o.host = "[::1]";
  EXPECT_EQ(connect(o)->url.href(), "http://[::1]:8123/");
}

// The cases show the order of the decisions. A status outside 2xx is an error whatever the body
// holds, with the exception text added when the body is JSON. For a 200 the content type decides
// next: JSON is read, text/plain gives no rows even when its body looks like rows, and other types
// are refused.
TEST_F(ClickHouseTest, RepliesByStatusAndContentType) {
  struct Case {
    int status;
    std::string body, type, outcome;  // outcome: the error text, or "rows" / "empty"
  };
  const std::string rows = R"({"meta":[{"name":"n","type":"Int32"}],"data":[["7"]],"rows":1})";
  const std::vector<Case> cases = {
      {404, R"({"exception":"X"})", "application/json", "Error: HTTP Status: 404 Not Found, Message: X"},
      {500, "Code: 62. Syntax error", "text/plain", "Error: HTTP Status: 500 Internal Server Error"},
      {599, "", "text/plain", "Error: HTTP Status: 599 <unknown status code>"},
      {200, R"({"meta":[],"data":[],"exception":"X"})", "application/json", "Error: X"},
      {200, R"({"meta":[],"data":[],"exception":null})", "application/json", "empty"},
      {200, rows, "application/json; charset=UTF-8", "rows"},
      {200, rows, "text/plain; charset=UTF-8", "empty"},
      {200, rows, "text/html", "Invalid 'Content-Type' header: text/html"},
      {200, rows, "text/html\xc3\xa9", "Invalid 'Content-Type' header: "},
      {200, "", "", "HTTP response is missing 'Content-Type' header"},
  };
  // One client serves all cases, so a reply that fails must not spoil the statements after it.
  auto c = connect(options());
  for (const auto& k : cases) {
    reply(k.status, k.body, k.type);
    try {
      auto r = query(c);
      // Also catches a missing failure: where an error was expected, the outcome holds its text
      // and equals neither word.
      EXPECT_EQ(k.outcome, r.rows.empty() ? "empty" : "rows") << k.body;
      EXPECT_FALSE(r.rows_affected);
      if (!r.rows.empty()) {
        EXPECT_EQ(r.rows, (result::RowList{{SqlValue(std::int32_t{7})}}));
      }
    } catch (const ClickHouseError& e) {
      // The reverse also holds: a failure where rows were expected compares its text with "rows"
      // or "empty" and does not match.
      EXPECT_EQ(e.what(), k.outcome) << k.status << " " << k.body;
    }
  }
}

// In turn: a repeated key, a missing data key, a cell that is a number, text after the closing
// brace, and an array form with two elements where the accepted one below has three.
TEST_F(ClickHouseTest, BodiesThatDoNotMatchAreHttpDecodeFailures) {
  auto c = connect(options());
  for (const std::string body : {R"({"meta":[],"meta":[],"data":[]})", R"({"meta":[]})",
                                 R"({"meta":[],"data":[[1]]})", R"({"meta":[],"data":[]} x)", "[[],[]]"}) {
    reply(200, body, "application/json");
    const std::string text = failure(c);
    EXPECT_TRUE(text.starts_with("HTTP: kind=decode, cause=")) << text;
    // The port differs from run to run, so only the part of the URL before it is looked for.
    EXPECT_NE(text.find(", url=http://127.0.0.1:"), std::string::npos) << text;
  }
  // The array form of the reply, with a null exception, is a reply like any other.
  reply(200, R"([[["n","String"]],[["a"]],null])", "application/json");
  EXPECT_EQ(query(c).rows, (result::RowList{{SqlValue(std::string("a"))}}));
}

TEST_F(ClickHouseTest, ColumnsAndCellsFollowTheLowerCasedType) {
  // The raw strings need the delimiter j because a type such as Nullable(Int32) followed by a
  // quote would end a plain raw string early.
  const std::string body =
      std::string(R"j({"meta":[{"name":"a","type":"Nullable(Int32)"},)j") +
      R"j({"name":"b","type":"LowCardinality(Nullable(String))"}],"data":[["12","x"],)j" + "[\"" + kNull +
      "\",\"" + kNull + "\"],[\"x\"],[\"1\",\"b\",\"extra\"]]}";
  reply(200, body, "application/json", R"({"read_rows":"1","elapsed_ns":"1500000"})");
  auto r = query(connect(options()));
  // Type names come back lower-cased, while column names stay as the server sent them.
  EXPECT_EQ(r.columns, (std::vector<result::Column>{{"a", "nullable(int32)"},
                                                    {"b", "lowcardinality(nullable(string))"}}));
  // 1500000 ns is 1.5 ms, which rounds to 2.
  EXPECT_EQ(r.duration, 2u);
  // The marker becomes Null in the first column only: the second column's type starts with
  // lowcardinality, so its inner nullable does not count. The short row keeps its one cell, and
  // the cell past the last column stays text.
  const result::RowList expected = {
      {SqlValue(std::int32_t{12}), SqlValue(std::string("x"))},
      {SqlValue(), SqlValue(kNull)},
      {SqlValue(std::string("x"))},
      {SqlValue(std::int32_t{1}), SqlValue(std::string("b")), SqlValue(std::string("extra"))}};
  EXPECT_EQ(r.rows, expected);
}

// A cell converts only if its whole text fits the type, otherwise the text is kept unchanged. For
// uint8, "0255" gives 255 and "+7" gives 7, but "256", "-1" and, for uint64, even "-0" stay text.
// Types without a conversion, such as int128 and decimal, keep their text as well.
TEST(ClickHouseCells, ConvertByTypeAndFallBackToText) {
  const auto text = [](const char* s) { return SqlValue(std::string(s)); };
  struct Case {
    const char* type;
    const char* cell;
    SqlValue expected;
  };
  const std::vector<Case> cases = {
      {"bool", "true", SqlValue(true)},
      {"bool", "false", SqlValue(false)},
      {"bool", "1", text("1")},
      {"bool", "TRUE", text("TRUE")},
      {"uint8", "-1", text("-1")},
      {"uint8", "+7", SqlValue(std::uint8_t{7})},
      {"uint8", "256", text("256")},
      {"int8", "-128", SqlValue(std::int8_t{-128})},
      {"int8", "127", SqlValue(std::int8_t{127})},
      {"int8", "128", text("128")},
      {"int8", "-129", text("-129")},
      {"uint8", "0255", SqlValue(std::uint8_t{255})},
      {"int32", "-", text("-")},
      {"int32", "1-", text("1-")},
      {"int64", "9223372036854775807", SqlValue(std::int64_t{INT64_MAX})},
      {"int64", "-9223372036854775809", text("-9223372036854775809")},
      {"int64", "99999999999999999990", text("99999999999999999990")},
      {"uint64", "18446744073709551616", text("18446744073709551616")},
      {"uint64", "-0", text("-0")},
      {"int16", "+", text("+")},
      {"int16", "", text("")},
      {"uint16", "65535", SqlValue(std::uint16_t{65535})},
      {"int32", " 1", text(" 1")},
      {"uint32", "4294967295", SqlValue(std::uint32_t{4294967295u})},
      {"int64", "-9223372036854775808", SqlValue(std::int64_t{INT64_MIN})},
      {"int64", "9223372036854775808", text("9223372036854775808")},
      {"uint64", "18446744073709551615", SqlValue(std::uint64_t{UINT64_MAX})},
      {"uint64", "+-1", text("+-1")},
      {"float32", "1.5", SqlValue(1.5f)},
      {"float64", "-2.5e3", SqlValue(-2500.0)},
      {"float64", "+Infinity", SqlValue(std::numeric_limits<double>::infinity())},
      {"float64", "-inf", SqlValue(-std::numeric_limits<double>::infinity())},
      {"float64", "1.5x", text("1.5x")},
      {"nullable(uint8)", "3", SqlValue(std::uint8_t{3})},
      {"int128", "1", text("1")},
      {"decimal(10, 2)", "1.50", text("1.50")},
      {"datetime", "2024-01-01 00:00:00", text("2024-01-01 00:00:00")},
      {"array(int32)", "[1,2]", text("[1,2]")},
      {"uuid", "x", text("x")},
  };
  for (const auto& k : cases)
    EXPECT_EQ(clickhouse_cell(k.type, k.cell), k.expected) << k.type << " " << k.cell;
  // NaN is not equal to itself, so it cannot stand in the table above and is checked by kind and
  // isnan.
  auto nan = clickhouse_cell("float64", "NaN");
  // Fatal on a mismatch, because std::get below throws when the value holds another type.
  ASSERT_EQ(nan.kind(), result::SqlKind::F64);
  EXPECT_TRUE(std::isnan(std::get<double>(nan.v)));
  EXPECT_EQ(clickhouse_cell("string", kNull), SqlValue(kNull));
}

using result::testing::ListSink;

// The 64-bit integer cells of a streamed reply, read into their column as their digits are read, are what
// the same cells convert to one by one: in range a number, else the text.
TEST_F(ClickHouseTest, StreamedInt64CellsConvertAsOneByOne) {
  // The values sit on both sides of each range's end: 9223372036854775808 fits UInt64 but not
  // Int64, and 18446744073709551616 fits neither. The run of leading zeros makes a long text whose
  // value is only 1.
  const char* cells[] = {"0",
                         "-0",
                         "+7",
                         "007",
                         "123456789012345",
                         "-123456789012345",
                         "12345678901234x",
                         "9223372036854775807",
                         "-9223372036854775808",
                         "9223372036854775808",
                         "-9223372036854775809",
                         "9999999999999999999",
                         "18446744073709551615",
                         "18446744073709551616",
                         "00000000000000000001",
                         "12x",
                         "",
                         "-",
                         kNull.c_str()};
  const char* types[] = {"Int64", "UInt64", "Nullable(Int64)"};
  std::string body = R"j({"meta":[{"name":"a","type":"Int64"},{"name":"b","type":"UInt64"},)j"
                     R"j({"name":"c","type":"Nullable(Int64)"}],"data":[)j";
  // Each text fills all three columns of its own row, so row k and column t of the sink belong to
  // cells[k] read as types[t].
  for (std::size_t k = 0; k < std::size(cells); ++k)
    body += std::string(k ? "," : "") + "[\"" + cells[k] + "\",\"" + cells[k] + "\",\"" + cells[k] + "\"]";
  body += "]}";
  reply(200, body, "application/json");
  ListSink sink;
  rt.block_on(clickhouse_query_into(connect(options()), "SELECT 1", sink));
  // Fatal on a mismatch, because the loop below indexes the sink's rows.
  ASSERT_EQ(sink.rows.size(), std::size(cells));
  for (std::size_t k = 0; k < std::size(cells); ++k) {
    for (std::size_t t = 0; t < std::size(types); ++t) {
      // clickhouse_cell expects the lower-cased type name, while the reply carries the server's
      // spelling.
      EXPECT_EQ(sink.rows[k][t], clickhouse_cell(httpsql::unicode_lower(types[t]), cells[k]))
          << types[t] << " " << cells[k];
    }
  }
}

// Rows wider than the columns whose form the reader keeps at hand, Int64 and UInt64 columns among text and
// converted ones on both sides of that bound, and cells beyond the columns: each cell is what it converts to
// one by one, and encodes as the same rows.
TEST_F(ClickHouseTest, WideRowsConvertAsOneByOneAndEncodeTheSame) {
  const char* types[] = {"Int64", "String", "UInt64", "Float64", "Nullable(Int64)"};
  const char* cells[] = {"7",
                         "-0",
                         "+7",
                         "007",
                         "-123456789012345",
                         "123456789012345",
                         "1234567890123456",
                         "9223372036854775807",
                         "-9223372036854775808",
                         "9223372036854775808",
                         "18446744073709551615",
                         "-1",
                         "-",
                         "12x",
                         "",
                         "abc"};
  // 70 columns pass ColumnForms::kNear, which is 64, so columns 64 to 69 are looked up by the
  // slower path; column 65 is an Int64 and 67 a UInt64. The 73 cells of a row leave three with no
  // column.
  constexpr std::size_t kColumns = 70, kCells = 73;
  std::string body = R"({"meta":[)";
  for (std::size_t i = 0; i < kColumns; ++i)
    body += std::string(i ? "," : "") + R"({"name":"c)" + std::to_string(i) + R"(","type":")" +
            types[i % std::size(types)] + R"("})";
  body += R"(],"data":[)";
  result::RowList expected;
  for (std::size_t k = 0; k < std::size(cells); ++k) {
    auto& row = expected.emplace_back();
    body += k ? ",[" : "[";
    for (std::size_t i = 0; i < kCells; ++i) {
      // The texts shift by one place per row. With 16 texts and 16 rows, each column meets each
      // text once.
      const char* cell = cells[(k + i) % std::size(cells)];
      body += std::string(i ? "," : "") + "\"" + cell + "\"";
      // Cells 70 to 72 have no type to convert by, so plain text is expected even for digits.
      row.push_back(i < kColumns ? clickhouse_cell(httpsql::unicode_lower(types[i % std::size(types)]), cell)
                                 : SqlValue(std::string(cell)));
    }
    body += "]";
  }
  // White space after the closing brace is valid JSON, so the padding must change no cell.
  reply(200, body + "]}" + std::string(64, ' '), "application/json");
  auto c = connect(options());
  ListSink list;
  rt.block_on(clickhouse_query_into(c, "SELECT 1", list));
  EXPECT_EQ(list.rows, expected);
  // The second pass is needed because FormedCells offers text_room and text_written for this sink
  // type only; a list sink cannot reach that copying.
  result::EncodingRowSink encoded(false);
  rt.block_on(clickhouse_query_into(c, "SELECT 1", encoded));
  // document() consumes the sink, so this is its last use. The bytes must equal those of the
  // expected rows encoded in one go.
  EXPECT_TRUE(test_support::same_bytes(std::move(encoded).document(true, {}, std::nullopt, 0).span(),
                                       result::encode_select_document(expected).span()));
}

// Rows read as they stream give the cells, or fail with the text, that the same reply gives read whole: cells
// beyond or short of the columns, a cell that is no string, a nested cell, a row cut short.
TEST_F(ClickHouseTest, StreamedRowsReadAsTheWholeReply) {
  struct {
    // The tail of the reply, put after the opening bracket of "data"; it closes the list and the
    // object itself, except where the case is about a reply cut short.
    const char* data;
    const char* failure;  // what the failure names, or null for rows
  } cases[] = {
      {R"(["1","x"],["2"],["3","y","z"],["-4","\u00e9"],["5","\u1d3a\u1d41\u1d38\u1d38"]]})", nullptr},
      {R"(["1",2]]})", "invalid type: integer `2`, expected a string"},
      {R"(["1",null]]})", "invalid type: null, expected a string"},
      {R"(["1",["x"]]]})", "invalid type: sequence, expected a string"},
      {R"(["1","x"],["2","y")", "EOF while parsing a list"},
      {R"(["1","x"],["2" "y"]]})", "expected `,` or `]`"},
  };
  auto c = connect(options());
  for (const auto& k : cases) {
    reply(200,
          std::string(
              R"j({"meta":[{"name":"a","type":"Int64"},{"name":"b","type":"Nullable(String)"}],"data":[)j") +
              k.data,
          "application/json");
    // Both stay empty on success, so one comparison covers two things: that both ways fail or
    // neither does, and that the texts agree.
    std::string whole, streamed;
    result::RowList rows;
    try {
      rows = query(c).rows;
    } catch (const ClickHouseError& e) {
      whole = e.what();
    }
    ListSink sink;
    try {
      rt.block_on(clickhouse_query_into(c, "SELECT 1", sink));
    } catch (const ClickHouseError& e) {
      streamed = e.what();
    }
    EXPECT_EQ(streamed, whole) << k.data;
    if (k.failure) {
      // The rows are not compared here, since the sink may already hold some that were read before
      // the failure.
      EXPECT_NE(streamed.find(k.failure), std::string::npos) << streamed;
    } else {
      EXPECT_EQ(sink.rows, rows) << k.data;
      ASSERT_EQ(sink.rows.size(), 5u);
      EXPECT_EQ(sink.rows[4][1], SqlValue());  // the null marker
    }
  }
}

// Rows read into an encoded reply, where short plain strings are copied as they are scanned, encode as the
// same rows read one cell at a time: a column that converts its cells (a float, a bool, a nullable string)
// never keeps one as text, at every length around the copy's steps, beside escapes and bytes beyond ASCII.
TEST_F(ClickHouseTest, EncodedRowsAreTheRowsReadCellByCell) {
  std::vector<std::string> cells = {kNull,     "1.5",       "true",     "-7",
                                    R"(a\"b)", R"(\u00e9)", "\xc3\xa9", R"(a\\b)"};
  for (std::size_t length : {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 46, 47, 48, 49, 64})
    cells.push_back(std::string(length, static_cast<char>('a' + length % 26)));
  std::string body =
      R"j({"meta":[{"name":"a","type":"String"},{"name":"b","type":"Float64"},{"name":"c","type":"Bool"},)j"
      R"j({"name":"d","type":"Nullable(String)"},{"name":"e","type":"Int32"}],"data":[)j";
  for (std::size_t k = 0; k < cells.size(); ++k) {
    body += k ? ",[" : "[";
    // Six cells for five columns, so the last has no type. The start shifts by one per row, which
    // brings every text into every column.
    for (std::size_t i = 0; i < 6; ++i) body += (i ? ",\"" : "\"") + cells[(k + i) % cells.size()] + "\"";
    body += "]";
  }
  body += "]}" + std::string(64, ' ');
  reply(200, body, "application/json");
  auto c = connect(options());
  result::testing::ListSink list;
  rt.block_on(clickhouse_query_into(c, "SELECT 1", list));
  ASSERT_EQ(list.rows.size(), cells.size());
  // Row 0 starts at cells[0], so its second and third cells are "1.5" and "true". These checks
  // anchor the list, which serves as the expected result further down.
  EXPECT_EQ(list.rows[0][1], SqlValue(1.5));
  EXPECT_EQ(list.rows[0][2], SqlValue(true));
  // There are 23 texts, so this is row 20, and its fourth cell is (20 + 3) % 23 = 0, the null
  // marker in the Nullable(String) column.
  EXPECT_EQ(list.rows[cells.size() - 3][3], SqlValue());
  result::EncodingRowSink encoded(false);
  rt.block_on(clickhouse_query_into(c, "SELECT 1", encoded));
  EXPECT_TRUE(test_support::same_bytes(std::move(encoded).document(true, {}, std::nullopt, 0).span(),
                                       result::encode_select_document(list.rows).span()));
}

// Nanoseconds are rounded to the nearest millisecond: 1500000 gives 2 and 1499999 gives 1. The
// value must be a JSON string, as a bare number gives 0. Negative or unreadable values give 0 too,
// and "1e30" stops at the largest 32-bit value.
TEST(ClickHouseElapsed, ReadsTheSummaryHeader) {
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {R"({"elapsed_ns":"1500000"})", 2},
      {R"({"elapsed_ns":"1499999"})", 1},
      {R"({"elapsed_ns":1500000})", 0},
      {R"({"elapsed_ns":"-5000000"})", 0},
      {R"({"elapsed_ns":"x"})", 0},
      {"not json", 0},
      {R"({"elapsed_ns":"1e30"})", 4294967295u},
      {R"({"elapsed_ns":"1"} x)", 0},
  };
  for (const auto& [value, ms] : cases) {
    net::HttpHeaders headers;
    headers.add("X-ClickHouse-Summary", value);
    EXPECT_EQ(read_clickhouse_elapsed_ms(headers), ms) << value;
  }
  // No summary header at all also reads as 0.
  EXPECT_EQ(read_clickhouse_elapsed_ms(net::HttpHeaders()), 0u);
}

TEST_F(ClickHouseTest, TransportFailuresAreSummarised) {
  auto o = options();
  // Nothing is expected to listen on this port, so the failure comes from the connection itself.
  o.port = proxy::testing::unused_port();
  std::string text = failure(connect(o));
  EXPECT_TRUE(text.starts_with("HTTP: kind=connect, cause=")) << text;
  // A certificate that no trust store knows.
  net::testing::TestCa ca;
  testing::FakeEngine tls(ca.issue("localhost", {"DNS:localhost", "IP:127.0.0.1"}));
  tls.start();
  o.protocol = settings::HttpProtocol::Https;
  o.port = static_cast<std::uint16_t>(tls.port());
  // A failed TLS handshake is reported with the same kind as a refused connection; only the cause
  // tells them apart.
  text = failure(connect(o));
  EXPECT_TRUE(text.starts_with("HTTP: kind=connect, cause=")) << text;
  EXPECT_NE(text.find("certificate"), std::string::npos) << text;
  // The password set in options() must not show up in the error text.
  EXPECT_EQ(text.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace qx::engines
