// The remote Turso client against the SQLite-backed pipeline fake and scripted replies: endpoints from url
// settings, the pipeline requests, cells and their refusals, reply reading and the failure texts.
#include "services/turso-remote/turso_remote_client.h"

#include <gtest/gtest.h>

#include "json/error.h"
#include "result/encode.h"
#include "result/encoding_row_sink.h"
#include "result/testing/list_sink.h"
#include "services/testing/sql_services_fake.h"
#include "support/runtime.h"

namespace qx::services {
namespace {

using result::SqlValue;

// Gives the endpoint or the error's text as one string, so that a single table can list both
// outcomes.
std::string endpoint_or_error(const std::string& url) {
  try {
    return turso_remote_endpoint(url).href();
  } catch (const TursoRemoteError& e) {
    return e.what();
  }
}

TEST(TursoRemoteUrl, Endpoints) {
  const std::pair<const char*, const char*> cases[] = {
      {"libsql://db-org.turso.io", "https://db-org.turso.io/v2/pipeline"},
      {"  turso://db.example\n", "https://db.example/v2/pipeline"},
      // Only the scheme is rewritten; the same text later in the URL is data.
      {"libsql://h/?next=libsql://other", "https://h/v2/pipeline?next=libsql://other"},
      {"turso://h/turso://x", "https://h/turso://x/v2/pipeline"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/v2/pipeline"},
      {"https://h/", "https://h/v2/pipeline"},
      {"https://h/base///?q=1", "https://h/base/v2/pipeline?q=1"},
      {"http://[::1]:9/", "http://[::1]:9/v2/pipeline"},
      {"ftp://h", "Unsupported URL scheme 'ftp'"},
      {"wss://h", "Unsupported URL scheme 'wss'"},
      {"libsql://", "URL error: empty host\n'https://'"},
      {"not a url", "URL error: relative URL without a base\n'not a url'"},
      // A token in the query stays out of the text, its name kept.
      {"not a url?authToken=abc&x",
       "URL error: relative URL without a base\n'not a url?authToken=<redacted>&x'"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(endpoint_or_error(url), expected) << url;
}

TEST(TursoRemoteScript, StatementsEndInOneSemicolon) {
  // No statements still make a complete, empty transaction.
  EXPECT_EQ(turso_transaction_script({}), "BEGIN;\nCOMMIT;");
  // A semicolon is added only where the text, leaving trailing blanks aside, does not already end
  // in one. The blanks themselves stay: "INSERT 2  " becomes "INSERT 2  ;", and an empty statement
  // becomes a lone ";".
  EXPECT_EQ(turso_transaction_script({"INSERT 1;  ", "INSERT 2  ", "", "  "}),
            "BEGIN;\nINSERT 1;  \nINSERT 2  ;\n;\n  ;\nCOMMIT;");
}

// Catches json::Error alone, so an exception of another kind fails the test instead of passing as
// a reading error.
std::string reading_error(const std::string& body) {
  try {
    read_pipeline_reply(body);
  } catch (const json::Error& e) {
    return e.what();
  }
  return "<read>";
}

TEST(TursoRemoteReply, ReadsTypeAnywhereAndRefusesWhatIsNotListed) {
  // Here "type" follows the members whose meaning depends on it, in the cell, the response and the
  // result alike. The SQLite-backed fake writes it first, so only text like this covers the other
  // order. The second column has no "decltype" and the result no "query_duration_ms"; both may be
  // absent.
  auto results = read_pipeline_reply(
      R"({"results":[{"response":{"result":{"rows":[[{"value":"5","type":"integer"},{"type":"null"}]],)"
      R"("cols":[{"name":"a","decltype":null},{"name":"b"}],"affected_row_count":0},"type":"execute"},"type":"ok"},)"
      R"({"type":"error","error":{"message":"m","code":"C"}}],"baton":null})");
  ASSERT_EQ(results.size(), 2u);
  ASSERT_TRUE(results[0].result);
  EXPECT_EQ(results[0].result->rows[0][0].text, "5");
  EXPECT_EQ(results[1].error->code, "C");

  // Each body breaks one rule. An error needs a "code" that is a string; a response type has to be
  // a known one; a member may not come twice; an integer cell's value has to be a string and not a
  // number. A null duration is refused, although a missing one is accepted above.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"results":[{"type":"error","error":{"message":"m"}}]})", "missing field `code`"},
      {R"({"results":[{"type":"error","error":{"message":"m","code":null}}]})", "invalid type: null"},
      {R"({"results":[{"type":"ok","response":{"type":"batch"}}]})", "unknown variant `batch`"},
      {R"({"results":[{"type":"ok","response":{"type":"close"},"response":{"type":"close"}}]})",
       "duplicate field `response`"},
      {R"({"results":[{"type":"ok","response":{"type":"execute","result":{"cols":[],"rows":[[{"type":"integer","value":5}]],"affected_row_count":0}}}]})",
       "invalid type: integer `5`"},
      {R"({"results":[{"type":"ok","response":{"type":"execute","result":{"cols":[],"rows":[],"affected_row_count":0,"query_duration_ms":null}}}]})",
       "invalid type: null"},
      {R"({"results":[]} x)", "trailing characters"},
  };
  // Looks for the reason inside the message, so that the reader may add more around it.
  for (const auto& [body, reason] : bad)
    EXPECT_NE(reading_error(body).find(reason), std::string::npos) << body << "\n" << reading_error(body);
}

// Sends the cell's JSON through the real reply reader and converts the row that comes out, so a
// test covers both steps. The reply lists no columns; the one named "c" is put in by hand, as is
// the duration.
result::QueryResult converted(const std::string& cell, double ms = 0) {
  HranaStatementResult r;
  r.cols = {{"c", ""}};
  r.query_duration_ms = ms;
  auto results = read_pipeline_reply(
      R"({"results":[{"type":"ok","response":{"type":"execute","result":{"cols":[],"rows":[[)" + cell +
      R"(]],"affected_row_count":0}}}]})");
  r.rows = std::move(results[0].result->rows);
  return hrana_rows_to_values(std::move(r));
}

// A cell as a test shows it: its kind and value, or the reason it did not convert.
std::string shown(const SqlValue& v) {
  // Tells apart only the kinds that the table below expects. A BLOB is shown by its size, so
  // "Bytes 2" says nothing of its content.
  if (auto* i = std::get_if<std::int64_t>(&v.v)) return "I64 " + std::to_string(*i);
  if (auto* b = std::get_if<result::SqlBytes>(&v.v)) return "Bytes " + std::to_string(b->size());
  return "other";
}

// A refusal by the conversion becomes its text; a json::Error from the reader is not caught and
// would fail the test.
std::string conversion(const std::string& cell) {
  try {
    auto result = converted(cell);
    return shown(result.rows.at(0).at(0));
  } catch (const TursoRemoteError& e) {
    return e.what();
  }
}

// Shared by the tests for kept rows and for rows read into a sink, so that both are held to the
// same texts. Integers are checked by value and not by length: leading zeros are fine, while one
// past either 64-bit limit is refused. Base64 must come unpadded. Five symbols are refused, since
// a fifth alone brings 6 bits, too few for a byte. Three symbols hold 18 bits for 2 bytes, and the
// 2 spare bits have to be zero: E is 000100 and passes, F is 000101 and does not.
const std::pair<const char*, const char*> kIntegerAndBlobCells[] = {
    {R"({"type":"integer","value":"+42"})", "I64 42"},
    {R"({"type":"integer","value":"-0"})", "I64 0"},
    {R"({"type":"integer","value":"9223372036854775807"})", "I64 9223372036854775807"},
    {R"({"type":"integer","value":"-9223372036854775808"})", "I64 -9223372036854775808"},
    {R"({"type":"integer","value":"9223372036854775808"})",
     "Invalid integer value '9223372036854775808': number too large to fit in target type"},
    {R"({"type":"integer","value":"-9223372036854775809"})",
     "Invalid integer value '-9223372036854775809': number too small to fit in target type"},
    {R"({"type":"integer","value":"-"})", "Invalid integer value '-': invalid digit found in string"},
    {R"({"type":"integer","value":" 1"})", "Invalid integer value ' 1': invalid digit found in string"},
    {R"({"type":"integer","value":"+-1"})", "Invalid integer value '+-1': invalid digit found in string"},
    {R"({"type":"integer","value":""})", "Invalid integer value '': cannot parse integer from empty string"},
    {R"({"type":"blob","base64":""})", "Bytes 0"},
    {R"({"type":"blob","base64":"AAE"})", "Bytes 2"},
    {R"({"type":"blob","base64":"AAE="})", "Invalid blob value: Invalid padding"},
    {R"({"type":"blob","base64":"A*AA"})", "Invalid blob value: Invalid symbol 42, offset 1."},
    {R"({"type":"blob","base64":"AAAAA"})", "Invalid blob value: Invalid input length: 5"},
    {R"({"type":"blob","base64":"AAF"})", "Invalid blob value: Invalid last symbol 70, offset 2."},
    {R"({"type":"integer","value":"00000000000000000000012"})", "I64 12"},
    {R"({"type":"integer","value":"-0000000000000000000000009223372036854775808"})",
     "I64 -9223372036854775808"},
    {R"({"type":"integer","value":"99999999999999999999"})",
     "Invalid integer value '99999999999999999999': number too large to fit in target type"},
    {R"({"type":"integer","value":"1\u0032"})", "I64 12"},
    {R"({"type":"integer","value":"12 "})", "Invalid integer value '12 ': invalid digit found in string"},
    {R"({"value":"-7","type":"integer"})", "I64 -7"},
};

TEST(TursoRemoteCells, IntegersAndBlobsWithTheirReasons) {
  for (const auto& [cell, expected] : kIntegerAndBlobCells) EXPECT_EQ(conversion(cell), expected) << cell;
}

TEST(TursoRemoteCells, DurationsRoundHalfAwayAndSaturate) {
  // Halves round up, so 2.5 gives 3 and 2.4999 gives 2. Negative durations become 0, and 1e12
  // stops at 4294967295, the largest 32-bit unsigned value.
  const std::pair<double, std::uint32_t> cases[] = {
      {2.5, 3}, {2.4999, 2}, {-1, 0}, {0, 0}, {1e12, 4294967295u}};
  for (const auto& [ms, expected] : cases)
    EXPECT_EQ(converted("{\"type\":\"null\"}", ms).duration, expected) << ms;
}

// Gives each test its own fake and database. Tests use either the SQLite-backed pipeline or,
// through client("/scripted"), a route that returns whatever script() last set.
class TursoRemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One column for each kind of SQLite value; `n` has no declared type, so its type is reported
    // as empty.
    fake.run("CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, n)");
    // A prefix path of the fake's own, for the replies a test scripts.
    fake.server().Post("/scripted/v2/pipeline",
                       fake.recorded([this](const httplib::Request&, httplib::Response& res) {
                         // The handler runs on a server thread while the test thread may be in
                         // script(), so both take the mutex, and status and body change together.
                         std::lock_guard lock(mutex);
                         res.status = status;
                         res.set_content(body, "application/json");
                       }));
    fake.start();
  }
  // The port is read at each call, after SetUp has started the server. The default token equals
  // the default in SqlServicesOptions, which the fake checks.
  TursoRemoteClient client(const std::string& path = "", std::string token = "secret-token") {
    return turso_remote_new(rt.executor(), "http://127.0.0.1:" + std::to_string(fake.port()) + path,
                            std::move(token));
  }
  void script(int s, std::string b) {
    std::lock_guard lock(mutex);
    status = s;
    body = std::move(b);
  }
  // Only a TursoRemoteError counts as the expected failure; anything else leaves this function and
  // fails the test.
  std::string failure(const TursoRemoteClient& c, std::string sql = "SELECT 1") {
    try {
      rt.block_on(turso_remote_execute(c, std::move(sql)));
    } catch (const TursoRemoteError& e) {
      return e.what();
    }
    return "<succeeded>";
  }

  Runtime rt{2, 2};
  testing::SqlServicesFake fake;
  std::mutex mutex;
  int status = 200;
  std::string body;
};

TEST_F(TursoRemoteTest, RunsAStatementAndConvertsEveryKind) {
  // The trailing slash must not end up doubled in the request path, which is checked below.
  auto c = client("/");
  rt.block_on(turso_remote_execute(c, "INSERT INTO t VALUES (-7, 1.5, 'x', x'00ff', NULL)"));
  auto r = rt.block_on(turso_remote_execute(c, "SELECT i, r, s, b, n FROM t"));
  ASSERT_EQ(r.columns.size(), 5u);
  // The table declares INTEGER; the fake lowers declared types before it sends them.
  EXPECT_EQ(r.columns[0], (result::Column{"i", "integer"}));
  EXPECT_EQ(r.columns[4], (result::Column{"n", ""}));
  ASSERT_EQ(r.rows.size(), 1u);
  // The BLOB x'00ff' travels as "AP8", base64 without padding, and has to come back as the bytes 0
  // and 255.
  EXPECT_EQ(r.rows[0], (result::Row{SqlValue(std::int64_t{-7}), SqlValue(1.5), SqlValue(std::string("x")),
                                    SqlValue(result::SqlBytes{0, 255}), SqlValue()}));
  // The INSERT before changed one row, and SQLite keeps that count on the connection; a SELECT
  // must still report 0.
  EXPECT_EQ(r.rows_affected, 0u);

  const auto seen = fake.last();
  EXPECT_EQ(seen.path, "/v2/pipeline");
  // Every statement goes out together with a "close", which is why the client expects two results
  // in each reply.
  EXPECT_EQ(
      seen.body,
      R"({"requests":[{"type":"execute","stmt":{"sql":"SELECT i, r, s, b, n FROM t"}},{"type":"close"}]})");
  EXPECT_EQ(seen.header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(seen.header("User-Agent"), "Quarnetix");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
}

TEST_F(TursoRemoteTest, TransactionsAreOneSequenceThatTheServerRollsBack) {
  auto c = client();
  // One statement comes without a semicolon and one with it; the body below shows one after each.
  rt.block_on(turso_remote_transaction(c, {"INSERT INTO t(i) VALUES (1)", "INSERT INTO t(i) VALUES (2);"}));
  EXPECT_EQ(
      fake.last().body,
      R"({"requests":[{"type":"sequence","sql":"BEGIN;\nINSERT INTO t(i) VALUES (1);\nINSERT INTO t(i) VALUES (2);\nCOMMIT;"},{"type":"close"}]})");
  EXPECT_EQ(fake.count("t"), 2);
  try {
    // The first INSERT succeeds and the second fails, after the BEGIN. The fake then finds the
    // transaction open and rolls it back, so the row with 3 is gone and the count below is still
    // 2.
    rt.block_on(
        turso_remote_transaction(c, {"INSERT INTO t(i) VALUES (3)", "INSERT INTO nowhere VALUES (1)"}));
    // Reached only if the call did not throw.
    FAIL();
  } catch (const TursoRemoteError& e) {
    EXPECT_EQ(std::string(e.what()), "Code: SQLITE_ERROR, Message: no such table: nowhere");
  }
  EXPECT_EQ(fake.count("t"), 2);
}

TEST_F(TursoRemoteTest, FailureTexts) {
  EXPECT_EQ(failure(client("", "")), "HTTP Status: 401 Unauthorized, Body: Unauthorized");
  EXPECT_EQ(fake.last().header("Authorization"), "Bearer");  // the server drops the trailing blank
  // The text after "Message: " is SQLite's own, passed through the fake unchanged.
  EXPECT_EQ(failure(client(), "SELEC"), "Code: SQLITE_ERROR, Message: near \"SELEC\": syntax error");

  auto scripted = client("/scripted");
  // Wraps a response as a successful pipeline result, to keep the bodies below short.
  const auto result = [](const char* r) { return std::string(R"({"type":"ok","response":)") + r + "}"; };
  const std::string execute =
      result(R"({"type":"execute","result":{"cols":[],"rows":[],"affected_row_count":0}})");
  const std::string close_error = R"({"type":"error","error":{"message":"gone","code":"STREAM_EXPIRED"}})";
  // An empty body leaves the "Body" part out of the text. The number of results has to be exactly
  // 2, so 3 and 0 are both refused. An error on the close fails the call even though the statement
  // succeeded, but when both fail, the statement's error is the one reported. Two close responses
  // have the right number and the wrong kind.
  const std::tuple<int, std::string, const char*> cases[] = {
      {401, "", "HTTP Status: 401 Unauthorized"},
      {599, "x", "HTTP Status: 599 <unknown status code>, Body: x"},
      {200, R"({"results":[)" + execute + "," + execute + "," + execute + "]}",
       "Expected exactly 2 pipeline results, received 3"},
      {200, R"({"results":[]})", "Expected exactly 2 pipeline results, received 0"},
      {200, R"({"results":[)" + execute + "," + close_error + "]}", "Code: STREAM_EXPIRED, Message: gone"},
      {200, R"({"results":[{"type":"error","error":{"message":"first","code":"A"}},)" + close_error + "]}",
       "Code: A, Message: first"},
      {200, R"({"results":[)" + result(R"({"type":"close"})") + "," + result(R"({"type":"close"})") + "]}",
       "Expected an execute response to the statement, received another kind"},
  };
  for (const auto& [s, b, expected] : cases) {
    script(s, b);
    EXPECT_EQ(failure(scripted), expected) << b;
  }
  // This reply has one result only, yet the text is about the missing member: a reply that cannot
  // be read fails before its results are counted.
  script(200, R"({"results":[{"type":"error","error":{"message":"m"}}]})");
  const std::string unreadable = failure(scripted);
  EXPECT_TRUE(unreadable.starts_with("HTTP: ")) << unreadable;
  EXPECT_NE(unreadable.find("missing field `code`"), std::string::npos) << unreadable;

  // The URL in an HTTP failure's text keeps its query's names, never their values.
  const std::string in_query = failure(client("/scripted?authToken=url-secret"));
  EXPECT_NE(in_query.find("/scripted/v2/pipeline?authToken=<redacted>"), std::string::npos) << in_query;
  EXPECT_EQ(in_query.find("url-secret"), std::string::npos) << in_query;
}

// Rows read straight into a sink give each cell, or the reason it did not convert, as the rows kept do.
TEST_F(TursoRemoteTest, CellsReadIntoASinkConvertAsKeptOnes) {
  auto scripted = client("/scripted");
  for (const auto& [cell, expected] : kIntegerAndBlobCells) {
    // Has a column and a close result, unlike the text in converted(), because the whole client
    // reads it and insists on two results.
    script(200, std::string(R"({"results":[{"type":"ok","response":{"type":"execute","result":{"cols":)"
                            R"([{"name":"c"}],"rows":[[)") +
                    cell + R"(]],"affected_row_count":0}}},{"type":"ok","response":{"type":"close"}}]})");
    result::testing::ListSink sink;
    std::string seen;
    try {
      rt.block_on(turso_remote_execute_into(scripted, "SELECT 1", sink));
      // A cell that converts has to reach the sink as the first cell of the first row; a refusal
      // arrives as an exception instead.
      seen = shown(sink.rows.at(0).at(0));
    } catch (const TursoRemoteError& e) {
      seen = e.what();
    }
    EXPECT_EQ(seen, expected) << cell;
  }
}

// Rows encoded as they are read give the bytes of the rows kept, encoded after: cells in the form servers
// write them and in every other form, each beside the common ones; and what fails, fails alike.
TEST_F(TursoRemoteTest, RowsEncodedAsReadMatchTheKeptOnes) {
  auto scripted = client("/scripted");
  // The usual cells in their usual form. They make up the first row and also follow the tested
  // cell in the second, so a reader that loses its place in an odd cell gets its neighbours wrong
  // too.
  const std::string common =
      R"({"type":"integer","value":"-12"},{"type":"text","value":"name 0"},{"type":"float","value":0.5},)"
      R"({"type":"null"},{"type":"integer","value":"9223372036854775807"})";
  // Valid cells vary the member order, spacing, escapes, number forms and extra members. The later
  // ones fail in converting, as a value out of range does, or in reading, as a repeated or missing
  // member or broken JSON does.
  const std::string cells[] = {
      common,
      R"({"value":"5","type":"integer"})",
      R"({"type": "text", "value": "spaced"})",
      R"({"type":"text","value":"a\"b\u00e9"})",
      R"({"type":"text","value":"é"})",
      R"({"type":"t\u0065xt","value":"x"})",
      R"({"type":"integer","value":"00000000000000000000012"})",
      R"({"type":"float","value":1e5})",
      R"({"type":"float","value":-3})",
      R"({"type":"float","value":12345678901234567890})",
      R"({"type":"blob","base64":"AAE"})",
      R"({"type":"null","value":"ignored"})",
      R"({"type":"integer","value":"1","extra":[1]})",
      // Cells that do not convert, and malformed ones.
      R"({"type":"integer","value":"9223372036854775808"})",
      R"({"type":"integer","value":"12 "})",
      R"({"type":"integer","value":"1","value":"2"})",
      R"({"type":"integer","value":12})",
      R"({"type":"float","value":"1"})",
      R"({"type":"text"})",
      R"({"type":"integer","value":"1",})",
      R"({"type":"integer","value":-5"})",
      R"({"type":"integer","value":"1"])",
  };
  for (const std::string& cell : cells) {
    script(200, R"({"results":[{"type":"ok","response":{"type":"execute","result":{"cols":[{"name":"c"}],)"
                R"("rows":[[)" +
                    common + "],[" + cell + "," + common +
                    R"(]],"affected_row_count":0}}},)"
                    R"({"type":"ok","response":{"type":"close"}}]})");
    std::string kept, encoded;
    try {
      // The reference: all rows are kept first and the finished result is encoded in one go.
      const auto bytes =
          result::encode_query_document(rt.block_on(turso_remote_execute(scripted, "SELECT 1")));
      kept.assign(bytes.begin(), bytes.end());
    } catch (const TursoRemoteError& e) {
      kept = e.what();
    }
    try {
      // A new sink for each cell, as document() consumes it through the move below.
      result::EncodingRowSink sink(true);
      const auto r = rt.block_on(turso_remote_execute_into(scripted, "SELECT 1", sink));
      // The scripted reply gives no duration, so 0 is passed to match the kept result.
      const auto bytes = std::move(sink).document(true, r.cols, r.affected_row_count, 0);
      encoded.assign(bytes.begin(), bytes.end());
    } catch (const TursoRemoteError& e) {
      encoded = e.what();
    }
    // Compares bytes with bytes or error text with error text. If only one of the two ways fails,
    // its message differs from the other's document and the test shows it.
    EXPECT_EQ(encoded, kept) << cell;
  }
}

TEST_F(TursoRemoteTest, ATokenThatCannotBeAHeaderFailsBeforeSending) {
  // Counted first, so that the check at the end can show that no request reached the server.
  const auto before = fake.seen().size();
  const std::string text = failure(client("", "bad\ntoken"));
  EXPECT_TRUE(text.starts_with("HTTP: ")) << text;
  // The rejected value itself contains "token", so this also shows that the message does not
  // repeat it.
  EXPECT_EQ(text.find("token"), std::string::npos) << text;
  EXPECT_EQ(fake.seen().size(), before);
}

}  // namespace
}  // namespace qx::services
