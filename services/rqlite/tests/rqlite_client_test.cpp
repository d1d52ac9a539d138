// The rqlite client against the SQLite-backed fake (Basic credentials checked) and scripted replies: base
// URLs, credentials in the header only, which result is used, cells, durations, TLS and concurrency.
#include "services/rqlite/rqlite_client.h"

#include <gtest/gtest.h>

#include "net/testing/cert_factory.h"
#include "result/testing/list_sink.h"
#include "services/testing/sql_services_fake.h"
#include "support/runtime.h"

namespace qx::services {
namespace {

using result::SqlValue;

TEST(RqliteOptions, FallbacksAndCredentials) {
  settings::RqliteConfig config;
  config.https = true;
  auto o = rqlite_client_options(config);
  EXPECT_EQ(o.host, "localhost");
  EXPECT_EQ(o.port, 4001);
  EXPECT_FALSE(o.plain_http);
  EXPECT_FALSE(o.auth);
  config.user = "bob";
  EXPECT_EQ(rqlite_client_options(config).auth, std::make_pair(std::string("bob"), std::string()));
  config.user.reset();
  config.password = "pw";
  EXPECT_EQ(rqlite_client_options(config).auth, std::make_pair(std::string(), std::string("pw")));
}

TEST(RqliteOptions, BaseUrls) {
  Runtime rt{1, 1};
  const std::pair<const char*, const char*> cases[] = {
      {"localhost", "https://localhost:4001/status"},
      {"::1", "https://[::1]:4001/status"},
      {"[::1]", "https://[::1]:4001/status"},
      {"10.0.0.5", "https://10.0.0.5:4001/status"},
  };
  for (const auto& [host, expected] : cases) {
    RqliteOptions o;
    o.host = host;
    o.plain_http = false;
    EXPECT_EQ(new_rqlite_client(rt.executor(), o).endpoints->status, expected) << host;
  }
  RqliteOptions empty;
  empty.host = "";
  try {
    new_rqlite_client(rt.executor(), empty);
    FAIL();
  } catch (const RqliteError& e) {
    EXPECT_EQ(e.kind(), RqliteErrorKind::Url);
    EXPECT_EQ(std::string(e.what()), "URL error: empty host");
  }
}

std::vector<RqliteResult> results(const std::string& body) {
  return read_rqlite_results(body);
}

TEST(RqliteReply, LastResultColumnsTypesAndDurations) {
  auto r = rqlite_query_result(rqlite_single_result(results(
      R"({"results":[{"error":"first fails"},{"columns":["a","b"],"types":["integer"],"values":[[1,"x"],[2,null]],"time":1.5}],"time":3})")));
  EXPECT_EQ(r.columns, (std::vector<result::Column>{{"a", "integer"}}));
  EXPECT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[1], (result::Row{SqlValue(std::int64_t{2}), SqlValue()}));
  EXPECT_EQ(r.duration, 1500u);
  EXPECT_FALSE(r.rows_affected);
  // The array form of a record, in record order.
  auto a = rqlite_query_result(rqlite_single_result(results(R"([[[null,["c"],["text"],[["v"]],7,null]]])")));
  EXPECT_EQ(a.columns, (std::vector<result::Column>{{"c", "text"}}));
  EXPECT_EQ(a.rows_affected, 7u);

  EXPECT_EQ(rqlite_duration(0.0004f), 0u);
  EXPECT_EQ(rqlite_duration(std::nullopt), 0u);
  EXPECT_EQ(rqlite_duration(-1.0f), 0u);
  EXPECT_EQ(rqlite_duration(1e10f), 4294967295u);
}

using testing::failure_text;

TEST(RqliteReply, RefusalsAndTheirTexts) {
  EXPECT_EQ(failure_text([] { rqlite_single_result(results(R"({"results":[]})")); }), "Response: No results");
  EXPECT_EQ(failure_text([] { rqlite_single_result(results(R"({"results":[{},{"error":"near x"}]})")); }),
            "Response: near x");
  EXPECT_EQ(failure_text([] {
              rqlite_query_result(rqlite_single_result(results(R"({"results":[{"values":[[[256]]]}]})")));
            }),
            "Response: Invalid 'blob' value.");
  EXPECT_EQ(failure_text([] {
              rqlite_query_result(rqlite_single_result(results(R"({"results":[{"values":[[{}]]}]})")));
            }),
            "Response: Unsupported 'object' value.");
  // A bad cell in a result that is not used is not seen.
  EXPECT_EQ(failure_text([] { rqlite_single_result(results(R"({"results":[{"values":[[{}]]},{}]})")); }),
            "<succeeded>");
  for (const char* bad :
       {"", "{}", R"({"results":[],"results":[]})", R"({"results":[{"rows_affected":-1}]})"}) {
    EXPECT_NE(failure_text([&] { results(bad); }), "<succeeded>") << bad;
  }
  EXPECT_NE(failure_text([] {
              read_rqlite_status(R"({"store":{"sqlite3":{"version":"3"}}})");
            }).find("missing field `build`"),
            std::string::npos);
  EXPECT_NE(failure_text([] {
              read_rqlite_status(R"({"build":{"version":"8"},"store":{}})");
            }).find("missing field `sqlite3`"),
            std::string::npos);
}

// Rows read into a sink as the body is read are the values the same body gives read whole, with the same
// first cell failure, or the same reading error: every kind of cell, rows of any length, malformed rows.
TEST(RqliteReply, StreamedRowsAreTheValuesReadWhole) {
  const char* values[] = {
      R"([[1,"x",null,true,false,-2,1.5,18446744073709551615,[1,2],"\u00e9",""],[],[ 1 , "y" ]])",
      R"([[[256],2],[{},"z"],[[1,"a"]]])",
      R"([[1,]])",
      R"([[1,"x")",
      R"([[1,"x"],[nul]])",
      R"([[01]])",
      R"([[1e999]])",
      R"([[1 2]])",
  };
  for (const char* v : values) {
    const std::string body =
        std::string(R"({"results":[{"columns":["a","b"],"types":["",""],"values":)") + v + "}]}";
    std::string expected, got;
    RqliteResult whole;
    try {
      whole = results(body).at(0);
    } catch (const std::exception& e) {
      expected = e.what();
    }
    result::testing::ListSink sink;
    RqliteResult streamed;
    try {
      streamed = read_rqlite_results(body, &sink).at(0);
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, expected) << v;
    if (!expected.empty()) continue;
    EXPECT_EQ(sink.rows, whole.values.value()) << v;
    EXPECT_EQ(streamed.cell_failure, whole.cell_failure) << v;
  }
}

class RqliteTest : public ::testing::Test {
 protected:
  void start(testing::SqlServicesFake& fake) {
    fake.server().Post("/scripted/db/request",
                       fake.recorded([this](const httplib::Request&, httplib::Response& res) {
                         std::lock_guard lock(mutex);
                         res.status = status;
                         res.body = body;
                       }));
    fake.start();
  }
  RqliteOptions options(const testing::SqlServicesFake& fake,
                        std::optional<std::pair<std::string, std::string>> auth) {
    RqliteOptions o;
    o.host = "127.0.0.1";
    o.port = static_cast<std::uint16_t>(fake.port());
    o.auth = std::move(auth);
    return o;
  }
  Runtime rt{2, 2};
  std::mutex mutex;
  int status = 200;
  std::string body;
};

TEST_F(RqliteTest, RunsStatementsWithBasicCredentialsInTheHeaderOnly) {
  testing::SqlServicesFake fake({.basic = std::make_pair(std::string("bob"), std::string("p@ss:w/rd"))});
  start(fake);
  auto c = new_rqlite_client(rt.executor(), options(fake, std::make_pair("bob", "p@ss:w/rd")));
  rt.block_on(rqlite_execute(c, "CREATE TABLE t(a INTEGER, b BLOB)"));
  rt.block_on(rqlite_transaction(c, {"INSERT INTO t VALUES (1, x'0102')", "INSERT INTO t VALUES (2, NULL)"}));
  auto r = rt.block_on(rqlite_request(c, "SELECT a, b FROM t ORDER BY a"));
  EXPECT_EQ(r.columns, (std::vector<result::Column>{{"a", "integer"}, {"b", "blob"}}));
  EXPECT_EQ(r.rows, (result::RowList{{SqlValue(std::int64_t{1}), SqlValue(result::SqlBytes{1, 2})},
                                     {SqlValue(std::int64_t{2}), SqlValue()}}));
  EXPECT_EQ(r.duration, 1u);  // the fake's 0.0015 s
  EXPECT_EQ(rt.block_on(rqlite_select(c, "SELECT a FROM t WHERE a = 2")),
            (result::RowList{{SqlValue(std::int64_t{2})}}));
  const auto status = rt.block_on(rqlite_status(c));
  EXPECT_EQ(status.version, "v8.36.1");

  const auto seen = fake.seen();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].path, "/db/execute");
  EXPECT_EQ(seen[0].body, R"x(["CREATE TABLE t(a INTEGER, b BLOB)"])x");
  EXPECT_TRUE(seen[1].has_param("transaction"));
  EXPECT_EQ(seen[1].body, R"x(["INSERT INTO t VALUES (1, x'0102')","INSERT INTO t VALUES (2, NULL)"])x");
  EXPECT_TRUE(seen[2].has_param("blob_array") && seen[2].has_param("timings"));
  EXPECT_EQ(seen[3].path, "/db/query");
  EXPECT_EQ(seen[4].method, "GET");
  for (const auto& s : seen) {
    EXPECT_EQ(s.header("User-Agent"), "Quarnetix");
    EXPECT_EQ(s.header("Authorization"), "Basic Ym9iOnBAc3M6dy9yZA==");
  }

  auto wrong = new_rqlite_client(rt.executor(), options(fake, std::make_pair("bob", "")));
  EXPECT_EQ(failure_text([&] { rt.block_on(rqlite_execute(wrong, "SELECT 1")); }),
            "Response: HTTP Status: 401 Unauthorized, Message: unauthorized");
  EXPECT_EQ(fake.last().header("Authorization"), "Basic Ym9iOg==");
  auto none = new_rqlite_client(rt.executor(), options(fake, std::nullopt));
  EXPECT_EQ(failure_text([&] { rt.block_on(rqlite_status(none)); }),
            "Response: HTTP Status: 401 Unauthorized, Message: unauthorized");
  EXPECT_EQ(fake.last().header("Authorization"), "<none>");
}

TEST_F(RqliteTest, TransactionsReportTheirFirstErrorAndRollBack) {
  testing::SqlServicesFake fake;
  start(fake);
  auto c = new_rqlite_client(rt.executor(), options(fake, std::nullopt));
  rt.block_on(rqlite_execute(c, "CREATE TABLE t(a INTEGER)"));
  EXPECT_EQ(failure_text([&] {
              rt.block_on(rqlite_transaction(c, {"INSERT INTO t VALUES (1)", "INSERT INTO x VALUES (1)"}));
            }),
            "Response: no such table: x");
  EXPECT_EQ(fake.count("t"), 0);
  EXPECT_EQ(failure_text([&] { rt.block_on(rqlite_transaction(c, {})); }), "<succeeded>");
  EXPECT_EQ(fake.last().body, "[]");
}

TEST_F(RqliteTest, StatusFrames) {
  testing::SqlServicesFake fake;
  start(fake);
  RqliteOptions o = options(fake, std::nullopt);
  auto c = new_rqlite_client(rt.executor(), o);
  auto endpoints = std::make_shared<RqliteEndpoints>(*c.endpoints);
  endpoints->request = "http://127.0.0.1:" + std::to_string(fake.port()) + "/scripted/db/request";
  c.endpoints = endpoints;
  const std::tuple<int, const char*, const char*> cases[] = {
      {401, "unauthorized", "Response: HTTP Status: 401 Unauthorized, Message: unauthorized"},
      {503, "", "Response: HTTP Status: 503 Service Unavailable"},
      {599, "", "Response: HTTP Status: 599 <unknown status code>"},
      {200, R"({"results":[]})", "Response: No results"},
  };
  for (const auto& [s, b, expected] : cases) {
    {
      std::lock_guard lock(mutex);
      status = s;
      body = b;
    }
    EXPECT_EQ(failure_text([&] { rt.block_on(rqlite_request(c, "SELECT 1")); }), expected);
  }
  {
    std::lock_guard lock(mutex);
    status = 200;
    body = "";
  }
  const auto text = failure_text([&] { rt.block_on(rqlite_request(c, "SELECT 1")); });
  EXPECT_TRUE(text.starts_with("HTTP: ")) << text;
}

TEST_F(RqliteTest, AHundredQueriesReachTheServerTogether) {
  testing::SqlServicesFake fake;
  start(fake);
  auto c = new_rqlite_client(rt.executor(), options(fake, std::nullopt));
  fake.hold_until(100);
  std::vector<std::future<result::RowList>> runs;
  for (int i = 0; i < 100; ++i) {
    runs.push_back(
        asio::co_spawn(rt.executor(), rqlite_select(c, "SELECT " + std::to_string(i)), asio::use_future));
  }
  for (int i = 0; i < 100; ++i) EXPECT_EQ(runs[i].get(), (result::RowList{{SqlValue(std::int64_t{i})}}));
  EXPECT_TRUE(fake.held_together());
}

TEST_F(RqliteTest, InvalidCertificatesOnlyWhenAllowed) {
  const auto self = net::testing::self_signed("127.0.0.1");
  testing::SqlServicesFake fake({}, self);
  start(fake);
  auto o = options(fake, std::nullopt);
  o.plain_http = false;
  auto refused = new_rqlite_client(rt.executor(), o);
  const auto text = failure_text([&] { rt.block_on(rqlite_execute(refused, "SELECT 1")); });
  EXPECT_TRUE(text.starts_with("HTTP: ")) << text;
  EXPECT_TRUE(fake.seen().empty());
  o.allow_invalid_certs = true;
  auto allowed = new_rqlite_client(rt.executor(), o);
  EXPECT_EQ(rt.block_on(rqlite_select(allowed, "SELECT 'tls'")),
            (result::RowList{{SqlValue(std::string("tls"))}}));
}

}  // namespace
}  // namespace qx::services
