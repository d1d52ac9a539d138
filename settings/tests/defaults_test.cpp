/*
 * Checks the values used when a connection leaves something out: host and port by kind, user and
 * database by engine. Endpoint cases are read from JSON first, so they also depend on the reader's
 * handling of absent members.
 */
#include "settings/defaults.h"

#include <gtest/gtest.h>

#include "settings/testing/forms.h"

namespace qx::settings {
namespace {

// With no port given, the kind decides, and for HTTP engines the protocol too: ClickHouse over
// https gives 8443, Presto over http 8080. A given port stays, as 1500 does for MSSQL. An empty
// host becomes localhost for ClickHouse but stays empty for MariaDB, where only an absent host
// falls back. A file database has no endpoint.
TEST(Defaults, ServerEndpointsFallBackPerKind) {
  struct {
    const char* kind;
    const char* options;
    std::optional<Endpoint> endpoint;
  } cases[] = {
      {"PostgreSQL", R"({"user":"u","password":"p","database":"d","tls":{"mode":"Disabled","config":{}}})",
       Endpoint{"localhost", 5432}},
      {"CockroachDB", R"({"user":"u","password":"p","database":"d","tls":{"mode":"Disabled","config":{}}})",
       Endpoint{"localhost", 26257}},
      {"QuestDB",
       R"({"protocol":"pgwire","host":"q","user":"u","password":"p","tls":{"mode":"Disabled","config":{}}})",
       Endpoint{"q", 8812}},
      {"MariaDB", R"({"user":"u","host":""})", Endpoint{"", 3306}},
      {"MSSQL", R"({"auth":{"type":"integrated"},"database":"d","port":1500})", Endpoint{"localhost", 1500}},
      {"ClickHouse", R"(["https","",null,"","","",false,null])", Endpoint{"localhost", 8443}},
      {"Databend", R"(["http","d",null,"","","",false,null])", Endpoint{"d", 8000}},
      {"Trino", R"(["https","t",null,"u",{"type":"none"},"","",false,false,null])", Endpoint{"t", 443}},
      {"Presto", R"(["http","",null,"u",{"type":"none"},"","",false,false,null])",
       Endpoint{"localhost", 8080}},
      {"Rqlite", R"({"https":false,"allow_invalid_certs":false,"readonly":false})",
       Endpoint{"localhost", 4001}},
      {"Kestrune", R"({"path":"p","password":"","readonly":false})", Endpoint{"localhost", 4567}},
      {"SQLite", R"({"path":"a","readonly":false})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(server_endpoint(testing::read_via(testing::Via::TextTypeFirst, c.kind, c.options)), c.endpoint)
        << c.kind;
  }
}

TEST(Defaults, EmptyTextsTakeTheEngineDefaults) {
  ClickHouseConfig ch;
  DatabendConfig db;
  EXPECT_EQ(effective_user(ch), "default");
  EXPECT_EQ(effective_user(db), "root");
  EXPECT_EQ(effective_database(db), "default");
  db.user = "me";
  EXPECT_EQ(effective_user(db), "me");
  // An IPv6 address needs brackets in a URL, or its colons would run into the port separator. One
  // already bracketed must not be wrapped twice.
  EXPECT_EQ(url_host("::1"), "[::1]");
  EXPECT_EQ(url_host("[::1]"), "[::1]");
  EXPECT_EQ(url_host("h"), "h");
  EXPECT_EQ(ssh_port(SshProxyConfig{}), 22);
}

}  // namespace
}  // namespace qx::settings
