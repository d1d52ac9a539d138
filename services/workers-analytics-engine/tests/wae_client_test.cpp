// The Workers Analytics Engine client against scripted replies: the request, rows read by the columns of
// meta (in both of its forms), cells, and the failure texts.
#include "services/workers-analytics-engine/wae_client.h"

#include <gtest/gtest.h>

#include "services/testing/sql_services_fake.h"
#include "support/runtime.h"

namespace qx::services {
namespace {

using result::SqlValue;

using testing::failure_text;

// Calls read_wae_reply directly, so rows are collected and then converted, without a request or a
// sink.
TEST(WaeReply, RowsByMetaColumns) {
  // The object's keys come in another order than meta's and include c, which meta does not list,
  // so the row must come out as "x", 1.
  auto r = read_wae_reply(
      R"({"data":[{"b":1,"a":"x","c":true}],"meta":[{"name":"a","type":"String"},["b","UInt64"]]})", "");
  EXPECT_EQ(r.columns, (std::vector<result::Column>{{"a", "String"}, {"b", "UInt64"}}));
  EXPECT_EQ(r.rows, (result::RowList{{SqlValue(std::string("x")), SqlValue(std::int64_t{1})}}));
  EXPECT_FALSE(r.rows_affected);
  // The positional form of the reply: an empty meta, then data. With no columns, each {} still
  // counts as a row, one without cells.
  auto empty = read_wae_reply(R"([[],[{},{}]])", "");
  EXPECT_TRUE(empty.columns.empty());
  EXPECT_EQ(empty.rows, (result::RowList{{}, {}}));
  // Every type in meta is "x", so the cell types come from the JSON numbers alone:
  // 18446744073709551615 exceeds int64 and becomes unsigned, -1 stays signed, and 1e3 is a double
  // though its value is whole.
  auto numbers = read_wae_reply(
      R"({"meta":[["u","x"],["i","x"],["f","x"],["e","x"]],"data":[{"u":18446744073709551615,"i":-1,"f":1.5,"e":1e3}]})",
      "");
  EXPECT_EQ(numbers.rows[0], (result::Row{SqlValue(std::uint64_t{18446744073709551615u}),
                                          SqlValue(std::int64_t{-1}), SqlValue(1.5), SqlValue(1000.0)}));
  const std::pair<const char*, const char*> bad[] = {
      {R"({"meta":[["a","x"],["b","x"]],"data":[{"a":1}]})", "Response: Missing column: b"},
      {R"({"meta":[["a","x"]],"data":[{"a":[1]}]})", "Response: Unsupported 'array' value."},
      {R"({"meta":[["a","x"]],"data":[{"a":{}}]})", "Response: Unsupported 'object' value."},
      // Only the columns of meta are looked at.
      {R"({"meta":[["a","x"]],"data":[{"a":1,"z":{}}]})", "<succeeded>"},
  };
  for (const auto& [body, expected] : bad)
    EXPECT_EQ(failure_text([&] { read_wae_reply(body, ""); }), expected) << body;
}

TEST(WaeClient, SendsTheTextAsTheBodyAndReportsFailures) {
  Runtime rt{2, 2};
  testing::SqlServicesFake fake;
  fake.start();
  const std::string origin = "http://127.0.0.1:" + std::to_string(fake.port());
  auto c = new_wae_client(rt.executor(), "abc", "secret-token", origin);
  EXPECT_EQ(c.url, origin + "/client/v4/accounts/abc/analytics_engine/sql");
  // The extra top-level key rows is not one of the reply's fields and must not stop the read.
  fake.wae_reply(
      200, R"({"meta":[{"name":"_","type":"DateTime"}],"data":[{"_":"2026-12-14 10:00:00"}],"rows":1})");
  auto r = rt.block_on(wae_query(c, "SELECT now() as _;"));
  EXPECT_EQ(r.rows, (result::RowList{{SqlValue(std::string("2026-12-14 10:00:00"))}}));
  const auto seen = fake.last();
  EXPECT_EQ(seen.body, "SELECT now() as _;");
  EXPECT_EQ(seen.header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(seen.header("Content-Type"), "<none>");

  fake.wae_reply(403, "forbidden");
  EXPECT_EQ(failure_text([&] { rt.block_on(wae_query(c, "SELECT 1")); }),
            "Response: HTTP Status: 403 Forbidden, forbidden");
  // A 200 body that does not parse is reported under the HTTP prefix, unlike the refused status
  // above.
  fake.wae_reply(200, "not json");
  EXPECT_TRUE(failure_text([&] { rt.block_on(wae_query(c, "SELECT 1")); }).starts_with("HTTP: "));
  EXPECT_EQ(failure_text([&] { new_wae_client(rt.executor(), "a/b", "t", origin); }), "<succeeded>");
  // The slash in the account id is escaped as %2F, so it cannot add a path segment.
  EXPECT_EQ(new_wae_client(rt.executor(), "a/b", "t", origin).url,
            origin + "/client/v4/accounts/a%2Fb/analytics_engine/sql");
  // An empty origin leaves a bare path, which does not parse as an absolute URL; the message
  // quotes that text.
  EXPECT_EQ(failure_text([&] { new_wae_client(rt.executor(), "x", "t", ""); }),
            "URL error: relative URL without a base\n'/client/v4/accounts/x/analytics_engine/sql'");
}

}  // namespace
}  // namespace qx::services
