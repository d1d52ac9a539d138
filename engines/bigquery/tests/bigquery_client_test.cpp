// The BigQuery client against the fake Google of engines/testing: a token endpoint that checks each
// assertion's signature with the test key's public half, and the REST API with scripted replies.
#include "engines/bigquery/bigquery_client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "engines/testing/fake_bigquery.h"
#include "support/runtime.h"

namespace qx::engines {
namespace {

using nlohmann::json;
using result::SqlValue;
using testing::RsaTestKey;

class BigQueryTest : public ::testing::Test {
 protected:
  BigQueryClient connect(std::optional<std::string> project = "p1",
                         std::optional<std::string> dataset = "sales") {
    return bigquery_connect(rt.executor(), fake.key_text(), std::move(project), std::move(dataset),
                            fake.endpoints());
  }
  void reply(const std::string& route, int status, std::string body) {
    fake.reply(route, status, std::move(body));
  }
  result::QueryResult query(const BigQueryClient& c, std::string sql) {
    return rt.block_on(bigquery_query(c, std::move(sql)));
  }
  std::string failure(const BigQueryClient& c, std::string sql = "SELECT 1") {
    try {
      query(c, std::move(sql));
    } catch (const BigQueryError& e) {
      return e.what();
    }
    return "<succeeded>";
  }
  std::vector<std::string> api_targets() {
    std::vector<std::string> out;
    for (const auto& r : fake.api_requests()) out.push_back(r.method + " " + r.path);
    return out;
  }

  Runtime rt{2, 2};
  testing::FakeBigQuery fake;
};

const std::string kComplete =
    R"({"kind":"bigquery#queryResponse","jobReference":{"jobId":"j"},"jobComplete":true,)"
    R"("schema":{"fields":[{"name":"n","type":"INT64"},{"name":"s","type":"STRING","mode":"NULLABLE"}]},)"
    R"("rows":[{"f":[{"v":"1"},{"v":"a"}]},{"f":[{"v":null},{"v":"b"},{"v":"extra"}]}],"totalRows":"2"})";

TEST_F(BigQueryTest, ManyConcurrentQueriesShareOneSignedTokenFetch) {
  reply("POST /bigquery/v2/projects/p1/queries", 200, kComplete);
  auto c = connect();
  EXPECT_EQ(fake.token_fetches.load(), 0);  // connecting sends nothing
  std::vector<std::future<result::QueryResult>> runs;
  for (int i = 0; i < 20; ++i)
    runs.push_back(asio::co_spawn(rt.executor(), bigquery_query(c, "SELECT n, s"), asio::use_future));
  for (auto& r : runs) {
    auto result = r.get();
    EXPECT_EQ(result.columns, (std::vector<result::Column>{{"n", "int64"}, {"s", "string"}}));
    EXPECT_EQ(result.rows,
              (result::RowList{{SqlValue(std::int64_t{1}), SqlValue(std::string("a"))},
                               {SqlValue(), SqlValue(std::string("b")), SqlValue(std::string("extra"))}}));
    EXPECT_FALSE(result.rows_affected);
  }
  EXPECT_EQ(fake.token_fetches.load(), 1);
  for (const auto& r : fake.api_requests()) EXPECT_EQ(r.header("Authorization"), "Bearer tok1");
}

TEST_F(BigQueryTest, ATokenIsRenewedOnlyWithinItsLastMinute) {
  reply("POST /bigquery/v2/projects/p1/queries", 200, kComplete);
  for (auto [lifetime, fetches] : {std::pair{3600, 1}, std::pair{61, 1}, std::pair{60, 2}}) {
    fake.token_fetches = 0;
    fake.expires_in = lifetime;
    auto c = connect();
    query(c, "SELECT 1");
    query(c, "SELECT 1");
    EXPECT_EQ(fake.token_fetches.load(), fetches) << lifetime;
  }
}

TEST_F(BigQueryTest, RequestBodyHasTheSeventeenKeysInOrder) {
  const std::string tail =
      R"(,"timeoutMs":30000,"dryRun":null,"useQueryCache":null,"useLegacySql":false,"parameterMode":null,)"
      R"("queryParameters":[],"location":"","formatOptions":null,"connectionProperties":[],"labels":null,)"
      R"("maximumBytesBilled":null,"requestId":null,"createSession":null})";
  EXPECT_EQ(bigquery_request_body("SELECT \"x\"", "p", std::nullopt),
            R"({"kind":"","query":"SELECT \"x\"","maxResults":null,"defaultDataset":null)" + tail);
  EXPECT_EQ(
      bigquery_request_body("S", "p", ""),
      R"({"kind":"","query":"S","maxResults":null,"defaultDataset":{"datasetId":"","projectId":"p"})" + tail);
  reply("POST /bigquery/v2/projects/p1/queries", 200, kComplete);
  auto c = connect();
  query(c, "SELECT 1");
  EXPECT_EQ(json::parse(fake.last().body)["defaultDataset"],
            (json{{"datasetId", "sales"}, {"projectId", "p1"}}));
  EXPECT_EQ(fake.last().header("Content-Type"), "application/json");
}

TEST_F(BigQueryTest, TheProjectIsOneEncodedPathSegment) {
  reply("POST /bigquery/v2/projects/a%2F..%2Fb%3Fc%20d/queries", 200, kComplete);
  auto c = connect("a/../b?c d");
  // The fake answers only that exact target.
  EXPECT_EQ(query(c, "SELECT 1").rows.size(), 2u);
}

TEST_F(BigQueryTest, TheMarkerListsDatasetsPageByPage) {
  const std::string marker(kBigQuerySchemataMarker);
  reply("GET /bigquery/v2/projects/p1/datasets", 200,
        R"({"kind":"k","etag":"e","nextPageToken":"n 2","datasets":[)"
        R"({"kind":"k","id":"p1:a","datasetReference":{"datasetId":"a","projectId":"p1"}}]})");
  reply(
      "GET /bigquery/v2/projects/p1/datasets?pageToken=n+2", 200,
      R"({"kind":"k","etag":"e","datasets":[{"kind":"k","id":"p1:b","datasetReference":{"datasetId":"b","projectId":"p1"}}]})");
  reply("POST /bigquery/v2/projects/p1/queries", 200, kComplete);
  for (auto [dataset, current] :
       {std::pair<std::optional<std::string>, std::string>{"sales", "sales"}, {std::nullopt, ""}}) {
    auto c = connect("p1", dataset);
    for (const std::string& sql : {marker, marker + " ignored"}) {
      auto r = query(c, sql);
      EXPECT_EQ(r.columns,
                (std::vector<result::Column>{{"current_dataset", "String"}, {"dataset", "String"}}));
      EXPECT_EQ(r.rows, (result::RowList{{SqlValue(current), SqlValue(std::string("a"))},
                                         {SqlValue(current), SqlValue(std::string("b"))}}));
      EXPECT_EQ(r.duration, 0u);
    }
  }
  const std::size_t before = api_targets().size();
  auto c = connect();
  std::string lower = marker;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const std::string& sql : {marker.substr(0, 52), lower, " " + marker}) query(c, sql);
  const auto targets = api_targets();
  ASSERT_EQ(targets.size(), before + 3);
  for (std::size_t i = before; i < targets.size(); ++i)
    EXPECT_EQ(targets[i], "POST /bigquery/v2/projects/p1/queries");
}

TEST_F(BigQueryTest, CellsBecomeValuesByTheirFieldType) {
  const auto inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string type;
    json v;
    SqlValue expected;
  };
  const std::vector<Case> cases = {
      {"INT64", "9223372036854775808", SqlValue(std::string("9223372036854775808"))},
      {"INTEGER", "-9223372036854775808", SqlValue(std::numeric_limits<std::int64_t>::min())},
      {"INT64", "+5", SqlValue(std::int64_t{5})},
      {"INT64", "", SqlValue(std::string(""))},
      {"FLOAT64", "Infinity", SqlValue(inf)},
      {"FLOAT", "-Infinity", SqlValue(-inf)},
      {"FLOAT64", "1e400", SqlValue(inf)},
      {"FLOAT64", "-1e400", SqlValue(-inf)},
      {"FLOAT64", "1e400x", SqlValue(std::string("1e400x"))},
      {"BOOL", "TRUE", SqlValue(std::string("TRUE"))},
      {"BOOLEAN", "false", SqlValue(false)},
      {"BYTES", "AP8=", SqlValue(result::SqlBytes{0x00, 0xff})},
      {"BYTES", "AP8", SqlValue(std::string("AP8"))},
      {"JSON", R"({"b":[1],"a":null})",
       SqlValue(std::string("{\n  \"a\": null,\n  \"b\": [\n    1\n  ]\n}"))},
      {"JSON", "{not json", SqlValue(std::string("{not json"))},
      {"NUMERIC", "1.50", SqlValue(std::string("1.50"))},
      {"GEOGRAPHY", "POINT(1 2)", SqlValue(std::string("POINT(1 2)"))},
      {"STRING", nullptr, SqlValue()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bigquery_cell(c.v, {"c", c.type, std::nullopt}), c.expected) << c.type << " " << c.v.dump();
  EXPECT_TRUE(std::isnan(std::get<double>(bigquery_cell("NaN", {"c", "FLOAT64", std::nullopt}).v)));
}

TEST_F(BigQueryTest, NestedValuesAreWrittenAsText) {
  const std::vector<BigQueryField> sub = {{"id", "INT64", std::nullopt}, {"tag", "STRING", std::nullopt}};
  struct Case {
    json v;
    std::string type;
    const std::vector<BigQueryField>* fields;
    std::string text;
  };
  const std::vector<Case> cases = {
      {json::parse(R"([{"v":"1"},{"v":"2"}])"), "INT64", nullptr, "[1, 2]"},
      {json::parse(R"([{"v":"say \"hi\" \\ "}])"), "STRING", nullptr, R"(["say \"hi\" \\ "])"},
      {json::array(), "STRING", nullptr, "[]"},
      {json::parse(R"([{"v":"1.50"},{"v":null}])"), "NUMERIC", nullptr, R"(["1.50", null])"},
      {json::parse(R"({"f":[{"v":"7"},{"v":"x"},{"v":"3"}]})"), "RECORD", &sub,
       R"({"id": 7, "tag": "x", "Unknown": "3"})"},
      {json::parse(R"([{"v":{"f":[{"v":"1"},{"v":[{"v":"a"}]}]}}])"), "RECORD", &sub,
       R"([{"id": 1, "tag": ["a"]}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_bigquery_value(c.v, c.type, c.fields), c.text) << c.v.dump();
  EXPECT_EQ(bigquery_cell(json::parse(R"([{"v":"1"},{"v":"2"}])"), {"r", "INT64", std::nullopt}),
            SqlValue(std::string("[1, 2]")));
}

TEST_F(BigQueryTest, AffectedRowsComeFromDmlReplies) {
  reply("POST /bigquery/v2/projects/p1/queries", 200,
        R"({"kind":"k","jobReference":{},"jobComplete":true,"numDmlAffectedRows":"3"})");
  auto c = connect();
  auto r = query(c, "DELETE FROM t WHERE true");
  EXPECT_EQ(r.rows_affected, 3u);
  EXPECT_TRUE(r.columns.empty());
}

TEST_F(BigQueryTest, FailureTexts) {
  auto c = connect();
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  const std::string route = "POST /bigquery/v2/projects/p1/queries";
  const std::vector<Case> cases = {
      {200, R"({"kind":"k","jobReference":{},"jobComplete":false,"rows":[{"f":[{"v":"1"}]}]})",
       "Query job not completed or timeout"},
      {400, R"({"error":{"code":400,"message":"Syntax error: Unexpected end of script at [1:7]"}})",
       "Syntax error: Unexpected end of script at [1:7]"},
      {503, "busy", "HTTP: kind=status, cause=503 Service Unavailable, url=https://localhost:"},
      {200, R"({"kind":"k","jobReference":{}})", "HTTP: kind=decode, cause=missing field `jobComplete`"},
  };
  for (const auto& k : cases) {
    reply(route, k.status, k.body);
    const auto text = failure(c);
    EXPECT_EQ(text.substr(0, k.text.size()), k.text) << text;
  }
}

TEST_F(BigQueryTest, TokenFailuresAreReportedWithoutSecrets) {
  reply("POST /bigquery/v2/projects/p1/queries", 200, kComplete);
  // A key whose private half is not the one the token server knows.
  json key = json::parse(fake.key_text());
  key["private_key"] = RsaTestKey::generate().private_pem;
  auto c = bigquery_connect(rt.executor(), key.dump(), "p1", std::nullopt, fake.endpoints());
  const auto text = failure(c);
  EXPECT_EQ(text, "token source failed: invalid_grant: Invalid JWT Signature.");
  EXPECT_TRUE(api_targets().empty());  // no API request without a token
}

TEST_F(BigQueryTest, ConnectChecksTheKeyAndTheProject) {
  auto connect_failure = [&](const std::string& key, std::optional<std::string> project) {
    try {
      bigquery_connect(rt.executor(), key, std::move(project), std::nullopt, fake.endpoints());
    } catch (const BigQueryError& e) {
      return std::string(e.what());
    }
    return std::string("<connected>");
  };
  const std::string good = fake.key_text();
  json repeated_type = json::parse(good);
  const std::string repeated = repeated_type.dump().insert(1, R"("type":"service_account",)");
  json no_type = json::parse(good);
  no_type.erase("type");
  json wrong_kind = json::parse(good);
  wrong_kind["client_email"] = 7;
  json user_kind = json::parse(good);
  user_kind["type"] = "authorized_user";
  json bad_pem = json::parse(good);
  bad_pem["private_key"] = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  json plain_http = json::parse(good);
  plain_http["token_uri"] = "http://localhost/token";
  for (const std::string& key : {std::string("not json"), good + " x", repeated, no_type.dump(),
                                 wrong_kind.dump(), user_kind.dump(), bad_pem.dump(), plain_http.dump()}) {
    const auto text = connect_failure(key, "p");
    EXPECT_TRUE(text.starts_with("Auth error: ")) << text;
    EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos) << text;
  }
  EXPECT_EQ(connect_failure(fake.key_text(std::nullopt), std::nullopt),
            "Missing 'project_id': Please provide a 'Project ID' in the connection options, or ensure your "
            "JSON Key "
            "file contains a 'project_id' field");
  EXPECT_EQ(*bigquery_connect(rt.executor(), good, std::nullopt, std::nullopt, fake.endpoints()).project_id,
            "key-project");
  EXPECT_EQ(*bigquery_connect(rt.executor(), good, "", std::nullopt, fake.endpoints()).project_id, "");
}

}  // namespace
}  // namespace qx::engines
