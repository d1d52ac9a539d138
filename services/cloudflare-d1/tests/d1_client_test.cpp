// The Cloudflare D1 client against the SQLite-backed raw-query fake and scripted failure replies: URLs from
// the settings (ids kept to one path segment), the last result item, cells, durations and failure texts.
#include "services/cloudflare-d1/d1_client.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "services/testing/sql_services_fake.h"
#include "support/runtime.h"

namespace qx::services {
namespace {

using result::SqlValue;

using testing::failure_text;

settings::CloudflareD1Config config(std::optional<std::string> origin, std::string account = "acc",
                                    std::string database = "db-1") {
  settings::CloudflareD1Config c;
  c.account_id = std::move(account);
  c.database_id = std::move(database);
  c.api_token = "secret-token";
  c.api_origin = std::move(origin);
  return c;
}

TEST(D1Url, OriginsAndIds) {
  Runtime rt{1, 1};
  const auto url = [&](const settings::CloudflareD1Config& c) { return new_d1_client(rt.executor(), c).url; };
  EXPECT_EQ(url(config(std::nullopt)),
            "https://api.cloudflare.com/client/v4/accounts/acc/d1/database/db-1/raw");
  EXPECT_EQ(url(config("http://127.0.0.1:9")),
            "http://127.0.0.1:9/client/v4/accounts/acc/d1/database/db-1/raw");
  // The origin is joined as given, so its own closing slash stays and gives two.
  EXPECT_EQ(url(config("https://h/")), "https://h//client/v4/accounts/acc/d1/database/db-1/raw");
  // Slash, question mark and hash are percent-encoded, which keeps each id inside one path
  // segment; the .. between encoded slashes is then plain text and is not resolved.
  EXPECT_EQ(url(config(std::nullopt, "a/../../x", "d?b#c")),
            "https://api.cloudflare.com/client/v4/accounts/a%2F..%2F..%2Fx/d1/database/d%3Fb%23c/raw");
  // An empty origin counts as set, so nothing stands in for it and the text begins with a slash.
  EXPECT_EQ(failure_text([&] { url(config("")); }),
            "URL error: relative URL without a base\n'/client/v4/accounts/acc/d1/database/db-1/raw'");
  // Encoding does not help with an id of only dots, so it is refused, and the text quotes the
  // address with the id as given.
  EXPECT_EQ(failure_text([&] { url(config(std::nullopt, "..")); }),
            "URL error: an id of \".\" or \"..\" cannot stand in a URL path\n"
            "'https://api.cloudflare.com/client/v4/accounts/../d1/database/db-1/raw'");
}

// Without an origin of its own, D1 goes where the other Cloudflare clients go.
TEST(D1Url, TheOriginVariableStandsInForThePublicOrigin) {
  Runtime rt{1, 1};
  ::setenv("QX_CLOUDFLARE_API_ORIGIN", "http://127.0.0.1:9", 1);
  // EXPECT carries on after a mismatch, so the variable is still unset at the end; OriginsAndIds
  // counts on its absence in the same process.
  EXPECT_EQ(new_d1_client(rt.executor(), config(std::nullopt)).url,
            "http://127.0.0.1:9/client/v4/accounts/acc/d1/database/db-1/raw");
  EXPECT_EQ(new_d1_client(rt.executor(), config("http://own:1")).url,
            "http://own:1/client/v4/accounts/acc/d1/database/db-1/raw");
  ::unsetenv("QX_CLOUDFLARE_API_ORIGIN");
}

TEST(D1Reply, FailureTextsAndDurations) {
  EXPECT_EQ(d1_failure_text(400, R"({"errors":[{"code":1,"message":"a"},{"code":7500,"message":"b"}]})"),
            "HTTP Status: 400 Bad Request, Code: 7500, Message: b");
  EXPECT_EQ(d1_failure_text(403, R"({"errors":[],"success":false})"), "HTTP Status: 403 Forbidden");
  EXPECT_NE(failure_text([] { d1_failure_text(500, "<html>"); }), "<succeeded>");
  EXPECT_NE(failure_text([] { d1_failure_text(500, R"({"success":false})"); }).find("missing field `errors`"),
            std::string::npos);
  // 2147483648 is one more than a signed 32-bit integer holds, so the body does not read.
  EXPECT_NE(failure_text([] { d1_failure_text(500, R"({"errors":[{"code":2147483648,"message":"m"}]})"); }),
            "<succeeded>");
  // 0.5 and 2.5 tell rounding half away from zero (1 and 3) from rounding half to even (0 and 2);
  // 5e9 lies above the 32-bit limit.
  const std::pair<float, std::uint32_t> durations[] = {
      {0.5f, 1}, {2.4f, 2}, {2.5f, 3}, {-1.0f, 0}, {5e9f, 4294967295u}};
  for (const auto& [ms, expected] : durations) EXPECT_EQ(d1_duration(ms), expected) << ms;
}

class D1Test : public ::testing::Test {
 protected:
  // The routes are added before start, and the scripted one has a path prefix of its own, so it
  // does not shadow the fake's SQL route. Status and body are read under the mutex because the
  // server answers on another thread than the test.
  void SetUp() override {
    fake.run("CREATE TABLE t(a INTEGER, b BLOB, c REAL)");
    fake.server().Post(R"(/scripted/client/v4/accounts/acc/d1/database/db-1/raw)",
                       fake.recorded([this](const httplib::Request&, httplib::Response& res) {
                         std::lock_guard lock(mutex);
                         res.status = status;
                         res.body = body;
                       }));
    fake.start();
  }
  D1Client client(const std::string& prefix = "") {
    return new_d1_client(rt.executor(), config("http://127.0.0.1:" + std::to_string(fake.port()) + prefix));
  }
  void script(int s, std::string b) {
    std::lock_guard lock(mutex);
    status = s;
    body = std::move(b);
  }

  Runtime rt{2, 2};
  testing::SqlServicesFake fake;
  std::mutex mutex;
  int status = 200;
  std::string body;
};

TEST_F(D1Test, RunsTheTextAndUsesTheLastResult) {
  auto c = client();
  rt.block_on(d1_execute(c, "INSERT INTO t VALUES (5, x'00ff', 1.0)"));
  // Two statements give two items, and just the second one's columns and rows come back.
  auto r = rt.block_on(d1_query(c, "SELECT 1 AS one; SELECT a, b, c FROM t"));
  EXPECT_EQ(r.columns, (std::vector<result::Column>{{"a", ""}, {"b", ""}, {"c", ""}}));
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][1], SqlValue(result::SqlBytes{0, 255}));
  EXPECT_EQ(r.rows[0][2], SqlValue(1.0));
  EXPECT_EQ(r.rows_affected, 0u);
  EXPECT_EQ(r.duration, 0u);  // the fake's 0.4 ms
  EXPECT_EQ(rt.block_on(d1_select(c, "SELECT 2; SELECT 3")), (result::RowList{{SqlValue(std::int64_t{3})}}));
  // Taken before the failing insert below, which would become the last request.
  const auto seen = fake.last();
  EXPECT_EQ(seen.body, R"({"sql":"SELECT 2; SELECT 3"})");
  EXPECT_EQ(seen.header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("User-Agent"), "<none>");
  EXPECT_EQ(failure_text([&] { rt.block_on(d1_execute(c, "INSERT INTO nowhere VALUES (1)")); }),
            "Response: HTTP Status: 400 Bad Request, Code: 7500, Message: no such table: nowhere");
}

TEST_F(D1Test, ScriptedReplies) {
  auto c = client("/scripted");
  // Each case is status, body and expected text: no items, an array cell holding 1.5 where a byte
  // is needed, an object cell, and a refusal that lists no errors.
  const std::tuple<int, std::string, const char*> cases[] = {
      {200, R"({"result":[]})", "Response: No results"},
      {200,
       R"({"result":[{"results":{"columns":["a"],"rows":[[[1.5]]]},"meta":{"changes":0,"duration":1}}]})",
       "Response: Invalid blob value."},
      {200,
       R"({"result":[{"results":{"columns":["a"],"rows":[[{"x":1}]]},"meta":{"changes":0,"duration":1}}]})",
       "Response: Unsupported 'object' value."},
      {401, R"({"errors":[]})", "Response: HTTP Status: 401 Unauthorized"},
  };
  for (const auto& [s, b, expected] : cases) {
    script(s, b);
    EXPECT_EQ(failure_text([&] { rt.block_on(d1_query(c, "SELECT 1")); }), expected) << b;
  }
  // Arrays of the records' values in their order are read too; a result item's cells are not checked by
  // execute.
  script(200, R"([[[[["a"],[[[]]]],[3,2.5]]]])");
  // Reading the script from outside in: Data, its result list, one item, then results with column
  // a and rows, then meta. The one cell is an empty array and reads as an empty blob, 3 is
  // changes, and 2.5 ms rounds to 3.
  auto r = rt.block_on(d1_query(c, "SELECT 1"));
  EXPECT_EQ(r.rows, (result::RowList{{SqlValue(result::SqlBytes{})}}));
  EXPECT_EQ(r.rows_affected, 3u);
  EXPECT_EQ(r.duration, 3u);
  // The first body lacks rows, changes and duration, the second is no JSON; both end as Http
  // errors even though their statuses differ. The rest of the text depends on what failed to read,
  // so just the start is compared.
  for (const auto& [s, b] :
       {std::pair{200, std::string(R"({"result":[{"results":{"columns":[]},"meta":{}}]})")},
        std::pair{502, std::string("<html>bad gateway</html>")}}) {
    script(s, b);
    const auto text = failure_text([&] { rt.block_on(d1_execute(c, "SELECT 1")); });
    EXPECT_TRUE(text.starts_with("HTTP: ")) << text;
  }
}

}  // namespace
}  // namespace qx::services
