// The R2 SQL client against scripted replies: the request, rows read by the schema, bytes columns, JSON
// text of arrays and objects, and the texts of failed replies.
#include "services/r2sql/r2sql_client.h"

#include <gtest/gtest.h>

#include "services/testing/sql_services_fake.h"
#include "support/runtime.h"

namespace qx::services {
namespace {

using result::SqlValue;

using testing::failure_text;

std::string reply(const std::string& schema, const std::string& rows) {
  return R"({"result":{"schema":[)" + schema + R"(],"rows":[)" + rows + R"(]},"success":true})";
}
std::string field(const std::string& name, const std::string& type) {
  return R"({"name":")" + name + R"(","descriptor":{"type":{"name":")" + type + R"("}}})";
}

TEST(R2SqlReply, RowsBySchema) {
  auto r = read_r2sql_reply(reply(
      field("b", "bytes") + "," + field("B", "BYTES") + "," + field("j", "list") + "," + field("n", "int64"),
      R"({"b":"AAE=","B":"AAE=","j":[1,2],"n":18446744073709551615,"extra":{}},)"
      R"({"b":"not base64!","B":null,"j":{"k":true},"n":-1})"));
  EXPECT_EQ(r.columns[0], (result::Column{"b", "bytes"}));
  EXPECT_EQ(r.rows[0], (result::Row{SqlValue(result::SqlBytes{0, 1}), SqlValue(std::string("AAE=")),
                                    SqlValue(std::string("[\n  1,\n  2\n]")),
                                    SqlValue(std::uint64_t{18446744073709551615u})}));
  EXPECT_EQ(r.rows[1],
            (result::Row{SqlValue(std::string("not base64!")), SqlValue(),
                         SqlValue(std::string("{\n  \"k\": true\n}")), SqlValue(std::int64_t{-1})}));
  EXPECT_FALSE(r.rows_affected);
  EXPECT_EQ(read_r2sql_reply(reply("", "{},{}")).rows, (result::RowList{{}, {}}));
  EXPECT_EQ(failure_text([] { read_r2sql_reply(reply(field("a", "x"), R"({"a":1},{"b":2})")); }),
            "Missing column: a");
  for (const char* bad : {R"({"success":true})", R"({"result":{"schema":[],"rows":[1]}})", "{"}) {
    EXPECT_NE(failure_text([&] { read_r2sql_reply(bad); }), "<succeeded>") << bad;
  }
}

TEST(R2SqlReply, ColumnsOfOneNameEachGetTheCell) {
  auto r = read_r2sql_reply(reply(
      field("t", "string") + "," + field("t", "string") + "," + field("j", "json") + "," + field("j", "json"),
      R"({"t":"a text longer than sixteen bytes","j":{"k":[1]}})"));
  const SqlValue text(std::string("a text longer than sixteen bytes"));
  const SqlValue json(std::string("{\n  \"k\": [\n    1\n  ]\n}"));
  EXPECT_EQ(r.rows, (result::RowList{{text, text, json, json}}));
}

TEST(R2SqlReply, FailureTexts) {
  EXPECT_EQ(r2sql_failure_text(403, R"({"errors":[]})"), "403 Forbidden:\n");
  EXPECT_EQ(
      r2sql_failure_text(400, R"({"errors":[{"code":1,"message":"bad"},{"code":2,"message":"worse"}]})"),
      "400 Bad Request:\nCode: 1, Message: `bad`\nCode: 2, Message: `worse`\n");
  EXPECT_EQ(r2sql_failure_text(500, "oops"), "500 Internal Server Error: oops");
}

TEST(R2SqlClient, SendsTheQueryAndReportsFailures) {
  Runtime rt{2, 2};
  testing::SqlServicesFake fake;
  fake.start();
  const std::string origin = "http://127.0.0.1:" + std::to_string(fake.port());
  auto c = new_r2sql_client(rt.executor(), "acc", "my-bucket", "secret-token", origin);
  EXPECT_EQ(c.url, origin + "/api/v1/accounts/acc/r2-sql/query/my-bucket");
  fake.r2_reply(200, reply(field("namespace", "string"), R"({"namespace":"default"})"));
  EXPECT_EQ(rt.block_on(r2sql_query(c, "SHOW NAMESPACES;")).rows,
            (result::RowList{{SqlValue(std::string("default"))}}));
  const auto seen = fake.last();
  EXPECT_EQ(seen.body, R"({"query":"SHOW NAMESPACES;"})");
  EXPECT_EQ(seen.header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");

  fake.r2_reply(500, "plain");
  EXPECT_EQ(failure_text([&] { rt.block_on(r2sql_query(c, "SELECT 1")); }),
            "500 Internal Server Error: plain");
  fake.r2_reply(200, R"({"result":{"schema":[]}})");
  EXPECT_TRUE(failure_text([&] { rt.block_on(r2sql_query(c, "SELECT 1")); }).starts_with("HTTP: "));
  EXPECT_EQ(new_r2sql_client(rt.executor(), "a", "b/../../x", "t", origin).url,
            origin + "/api/v1/accounts/a/r2-sql/query/b%2F..%2F..%2Fx");
}

}  // namespace
}  // namespace qx::services
