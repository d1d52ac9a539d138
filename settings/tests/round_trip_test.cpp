// Every record, written and read back through every input form, equals the original; the written
// text is compact and in declaration order.

#include <gtest/gtest.h>

#include "settings/testing/forms.h"

namespace qx::settings {
namespace {

using K = ConnectionKind;

// The quotes in the host force the writer to escape them and the reader to undo that, in each
// record that carries this proxy. Leaving out the port gives 2222; passing std::nullopt gives a
// proxy whose port is absent, so both states of the optional can be sampled.
ProxyConfig ssh(SshAuth auth, OptPort port = 2222) {
  return ProxyConfig{SshProxyConfig{"jump \"host\"", port, "me", std::move(auth)}};
}

// Holds three cases at once: a certificate with real line breaks, an absent key between two
// present fields, and a backslash in the last one. The line breaks and the backslash must come out
// of JSON text unchanged for the comparison to hold.
TlsConfig pem() {
  return TlsConfig{"-----BEGIN CERTIFICATE-----\nA\n", std::nullopt, "ca\\pem"};
}

// The records are filled by position, so the order of values follows the field order of each
// options struct. Two neighbouring fields of the same type can be swapped without a compile error;
// giving them different values makes such a mix-up visible. A new ConnectionKind needs at least
// one entry here, or EveryRecordInEveryForm fails on its count.
std::vector<ConnectionConfig> samples() {
  std::vector<ConnectionConfig> v;
  // Newline, tab and the control character 1 may not stand raw inside a JSON string, so this
  // record passes only if all three are escaped on writing and restored on reading.
  v.push_back(ConnectionConfig::make<K::SQLite>({"dir/a.db", true, "PRAGMA x;\n\t\x01"}));
  v.push_back(ConnectionConfig::make<K::SQLCipher>({"b.db", false, "k\"ey", std::nullopt}));
  v.push_back(ConnectionConfig::make<K::PostgreSQL>({"h",
                                                     5432,
                                                     "u",
                                                     "p",
                                                     "d",
                                                     true,
                                                     "SET x",
                                                     {PostgresTlsMode::VerifyFull, pem()},
                                                     ssh({SshAuth::Password{"pw"}})}));
  // An empty password next to absent host and port: "" and null are different values and must not
  // collapse into each other on the way through JSON.
  v.push_back(ConnectionConfig::make<K::CockroachDB>({std::nullopt,
                                                      std::nullopt,
                                                      "u",
                                                      "",
                                                      "d",
                                                      false,
                                                      std::nullopt,
                                                      {PostgresTlsMode::Allow, {}},
                                                      std::nullopt}));
  // The proxy here has no port and its agent has no path, the counterpart of the Trino record
  // below, which names an agent path.
  v.push_back(ConnectionConfig::make<K::QuestDB>({QuestDbProtocol::Pgwire,
                                                  "q",
                                                  8812,
                                                  "admin",
                                                  "quest",
                                                  false,
                                                  {PostgresTlsMode::Disabled, {}},
                                                  ssh({SshAuth::Agent{}}, std::nullopt)}));
  v.push_back(ConnectionConfig::make<K::MySQL>({"m",
                                                3306,
                                                "root",
                                                std::nullopt,
                                                "db",
                                                false,
                                                std::nullopt,
                                                {MySqlTlsMode::RequiredVerify, pem()},
                                                ssh({SshAuth::Key{"-----KEY-----", "phrase"}})}));
  // Default values throughout, so the round trip is also checked for a record in which nothing was
  // set by hand.
  v.push_back(ConnectionConfig::make<K::MariaDB>({}));
  v.push_back(
      ConnectionConfig::make<K::ManticoreSearch>({"mc", 9306, true, "SHOW TABLES", {}, std::nullopt}));
  v.push_back(ConnectionConfig::make<K::MSSQL>(
      {"s", 1433, {MsSqlAuthConfig::SqlServer{"sa", "pw"}}, "master", false, "x"}));
  // Integrated carries no data, unlike SqlServer above. It is written as a bare type with no
  // "options" key, so the reader has to accept that shape for this alternative.
  v.push_back(ConnectionConfig::make<K::MSSQL>(
      {std::nullopt, std::nullopt, {MsSqlAuthConfig::Integrated{}}, "d", true, std::nullopt}));
  v.push_back(ConnectionConfig::make<K::ClickHouse>({HttpProtocol::Https, "ch", std::nullopt, "default", "",
                                                     "default", false, ssh({SshAuth::Password{"x"}})}));
  // An empty host is a present value and has to come back as "", not as an absent one.
  v.push_back(ConnectionConfig::make<K::Databend>(
      {HttpProtocol::Http, "", 8000, "root", "p", "d", true, std::nullopt}));
  // The key is itself JSON text. It has to travel as an escaped string and return character for
  // character, not turn into a nested object.
  v.push_back(ConnectionConfig::make<K::BigQuery>(
      {"proj", std::nullopt, {BigQueryAuth::JsonKey{"{\"k\":1}"}}, true}));
  v.push_back(ConnectionConfig::make<K::BigQuery>({std::nullopt, "ds", {BigQueryAuth::JsonKey{}}, false}));
  v.push_back(ConnectionConfig::make<K::Trino>({HttpProtocol::Https,
                                                "t",
                                                443,
                                                "u",
                                                {TrinoAuth::Jwt{"tok"}},
                                                "c",
                                                "s",
                                                true,
                                                false,
                                                ssh({SshAuth::Agent{"/run/agent"}})}));
  v.push_back(ConnectionConfig::make<K::Trino>(
      {HttpProtocol::Http, "t", std::nullopt, "u", {TrinoAuth::None{}}, "", "", false, true, std::nullopt}));
  v.push_back(ConnectionConfig::make<K::Presto>({HttpProtocol::Http,
                                                 "p",
                                                 8080,
                                                 "u",
                                                 {PrestoAuth::Password{"pw"}},
                                                 "hive",
                                                 "default",
                                                 false,
                                                 false,
                                                 std::nullopt}));
  v.push_back(ConnectionConfig::make<K::Databricks>({HttpProtocol::Https,
                                                     "dbc.example",
                                                     std::nullopt,
                                                     "/sql/1.0/w",
                                                     {DatabricksAuth::Token{"dapi"}},
                                                     "main",
                                                     std::nullopt,
                                                     false,
                                                     true,
                                                     std::nullopt}));
  v.push_back(ConnectionConfig::make<K::DuckDB>({"c.duckdb", false, "INSTALL x"}));
  // The four Turso records go through each database alternative used here, with the Turso one both
  // with and without encryption, because a round trip must also restore which alternative was
  // held.
  v.push_back(ConnectionConfig::make<K::Turso>({{TursoDatabaseConfig::LibSQL{"l.db"}}, true, std::nullopt}));
  v.push_back(ConnectionConfig::make<K::Turso>(
      {{TursoDatabaseConfig::Turso{"t.db", TursoEncryptionConfig{"aes256gcm", "secret"}}}, false, "x"}));
  v.push_back(ConnectionConfig::make<K::Turso>(
      {{TursoDatabaseConfig::Turso{"t.db", std::nullopt}}, false, std::nullopt}));
  v.push_back(ConnectionConfig::make<K::Turso>(
      {{TursoDatabaseConfig::Remote{"libsql://x", "tok"}}, false, std::nullopt}));
  v.push_back(
      ConnectionConfig::make<K::Rqlite>({true, "::1", 4001, "u", std::nullopt, true, false, std::nullopt}));
  v.push_back(ConnectionConfig::make<K::Kestrune>(
      {"k", 4567, "/db", "", true, "SELECT 1", ssh({SshAuth::Password{"p"}})}));
  v.push_back(ConnectionConfig::make<K::CloudflareD1>({"acc", "db", "tok", std::nullopt, false}));
  v.push_back(ConnectionConfig::make<K::WorkersAnalyticsEngine>({"acc", "tok", true}));
  v.push_back(ConnectionConfig::make<K::R2Sql>({"acc", "bucket", "tok", false}));
  v.push_back(ConnectionConfig::make<K::CloudflareWorkersKV>({"acc", "tok", "ns", false}));
  v.push_back(
      ConnectionConfig::make<K::Redis>({"r", 6379, "user", "pw", false, {true, true, pem()}, std::nullopt}));
  v.push_back(ConnectionConfig::make<K::Redis>({}));
  v.push_back(ConnectionConfig::make<K::S3>({"ak", "sk", "https://s3", "", "b", true, false}));
  return v;
}

// Moves "options" before "type" in a written envelope.
std::string options_first(const std::string& text) {
  auto opt = text.find(",\"options\":");
  std::string type = text.substr(1, opt - 1);
  // Drops the comma in front and the envelope's closing brace. For {"type":"X","options":{}} the
  // size is 25 and opt is 11, so type takes 10 characters from index 1 and options takes 12 from
  // index 12, giving {"options":{},"type":"X"}.
  std::string options = text.substr(opt + 1, text.size() - opt - 2);
  return "{" + options + "," + type + "}";
}

// Writes each sample once and reads it back five ways: text, text with options first, parsed
// object, parsed array and array text. Comparing whole records means that a field lost in any one
// form shows up as a difference.
TEST(RoundTrip, EveryRecordInEveryForm) {
  std::size_t kinds_seen = 0;
  // Indexed by the numeric value of the kind, so those values must lie below kConnectionKindCount.
  std::vector<bool> seen(kConnectionKindCount);
  for (const ConnectionConfig& c : samples()) {
    // Must run before the flag is set. Several samples share a kind, for example four for Turso,
    // and they may add just one to the count.
    if (!seen[static_cast<std::size_t>(c.kind())]) ++kinds_seen;
    seen[static_cast<std::size_t>(c.kind())] = true;
    const std::string text = to_json(c);
    SCOPED_TRACE(text);
    EXPECT_EQ(read_connection_config_json(text), c);
    // Here the reader meets the options before it knows which kind they belong to. Only hand-built
    // text can test this, as nlohmann::json sorts object keys and does not keep the written order.
    EXPECT_EQ(read_connection_config_json(options_first(text)), c);
    auto parsed = nlohmann::json::parse(text);
    EXPECT_EQ(deserialize_connection_config_value(parsed), c);
    // The array form is positional: type at index 0, options at index 1.
    nlohmann::json array = nlohmann::json::array({parsed["type"], parsed["options"]});
    EXPECT_EQ(deserialize_connection_config_value(array), c);
    EXPECT_EQ(read_connection_config_json(array.dump()), c);
  }
  // Catches a kind that was added to the enum without a sample, which the loop alone would pass
  // over silently.
  EXPECT_EQ(kinds_seen, kConnectionKindCount)
      << "samples() in settings/tests/round_trip_test.cpp needs a record of each kind of ConnectionKind";
}

// Pins the exact output for inputs that are not in written form. Missing optionals become null and
// a missing readonly becomes false; unknown keys are dropped; the "file" type is written as
// "libsql", whose encryption is discarded; {"pgwire":null} equals "pgwire"; and the unknown MySQL
// mode "bogus" falls back to Disabled.
TEST(RoundTrip, WrittenTextsAreExact) {
  struct {
    const char* kind;
    const char* input;
    // Just the options part; the loop below wraps it in the envelope with the quoted kind.
    const char* written;
  } cases[] = {
      {"DuckDB", R"({"path":"a.db"})", R"({"path":"a.db","readonly":false,"initial":null})"},
      {"Turso", R"({"database":{"type":"file","options":{"path":"a.db"}}})",
       R"({"database":{"type":"libsql","options":{"path":"a.db"}},"readonly":false,"initial":null})"},
      {"Turso",
       R"({"database":{"type":"libsql","options":{"path":"a","encryption":{"cipher":"c","key":"k"}}}})",
       R"({"database":{"type":"libsql","options":{"path":"a"}},"readonly":false,"initial":null})"},
      {"Turso", R"({"database":{"type":"turso","options":{"path":"a.db"}}})",
       R"({"database":{"type":"turso","options":{"path":"a.db","encryption":null}},"readonly":false,"initial":null})"},
      {"MySQL", R"({"user":"u","tls":{"mode":"bogus","config":{"cert":"c"}}})",
       R"({"host":null,"port":null,"user":"u","password":null,"database":null,"readonly":false,"initial":null,)"
       R"("tls":{"mode":"Disabled","config":{"cert":"c","key":null,"ca":null}},"proxy":null})"},
      {"MSSQL", R"({"auth":{"type":"integrated","options":null},"database":"d","tls":1})",
       R"({"host":null,"port":null,"auth":{"type":"integrated"},"database":"d","readonly":false,"initial":null})"},
      {"QuestDB",
       R"({"protocol":{"pgwire":null},"user":"u","password":"p","database":"x","tls":{"mode":"Preferred","config":{}}})",
       R"({"protocol":"pgwire","host":null,"port":null,"user":"u","password":"p","readonly":false,)"
       R"("tls":{"mode":"Preferred","config":{"cert":null,"key":null,"ca":null}},"proxy":null})"},
      {"Redis", R"({"readonly":false,"tls":{"enabled":false,"insecure":false,"config":{}},"extra":[[[{}]]]})",
       R"({"host":null,"port":null,"username":null,"password":null,"readonly":false,)"
       R"("tls":{"enabled":false,"insecure":false,"config":{"cert":null,"key":null,"ca":null}},"proxy":null})"},
      {"PostgreSQL",
       R"({"user":"u","password":"p","database":"d","tls":{"mode":"Disabled","config":{}},"proxy":{"type":"ssh","options":{"host":"h","user":"u","auth":{"type":"key","options":{"key":"K"}}}}})",
       R"({"host":null,"port":null,"user":"u","password":"p","database":"d","readonly":false,"initial":null,)"
       R"("tls":{"mode":"Disabled","config":{"cert":null,"key":null,"ca":null}},)"
       R"("proxy":{"type":"ssh","options":{"host":"h","port":null,"user":"u","auth":{"type":"key","options":{"key":"K","password":null}}}}})"},
  };
  for (const auto& c : cases) {
    // Every case runs through every input route against the same text, so the routes cannot differ
    // in defaults, aliases or dropped keys. Comparing text rather than records also fixes key
    // order and the explicit nulls.
    for (testing::Via via : testing::kAllVias) {
      EXPECT_EQ(to_json(testing::read_via(via, c.kind, c.input)),
                "{\"type\":" + testing::quote(c.kind) + ",\"options\":" + c.written + "}")
          << c.input << " via " << testing::via_name(via);
    }
  }
}

// SQLite and DuckDB take the same options text, already complete and in written order, so it must
// come back unchanged under either type. What tells the records apart is the kind, which has to
// survive.
TEST(RoundTrip, SharedRecordsWriteTheSameOptions) {
  const char* options = R"({"path":"a.db","readonly":true,"initial":null})";
  EXPECT_EQ(to_json(testing::read_via(testing::Via::TextTypeFirst, "SQLite", options)),
            R"({"type":"SQLite","options":)" + std::string(options) + "}");
  EXPECT_EQ(to_json(testing::read_via(testing::Via::TextTypeFirst, "DuckDB", options)),
            R"({"type":"DuckDB","options":)" + std::string(options) + "}");
  auto pg =
      testing::read_via(testing::Via::ParsedObject, "CockroachDB",
                        R"({"user":"u","password":"p","database":"d","tls":{"mode":"Allow","config":{}}})");
  // The kind must stay CockroachDB although its options have the shape used for PostgreSQL; get
  // below is asked for that same kind.
  EXPECT_EQ(pg.kind(), K::CockroachDB);
  EXPECT_EQ(pg.get<K::CockroachDB>().tls.mode, PostgresTlsMode::Allow);
}

TEST(Diagnostics, CloudflareKvTokenIsRedacted) {
  // The quote in the account id shows that ordinary fields are still printed and escaped while the
  // token is replaced.
  CloudflareKvConfig c{"acc\"1", "super-secret-token", "ns", false};
  std::string d = debug_string(c);
  EXPECT_EQ(
      d,
      R"(CloudflareKvConfig { account_id: "acc\"1", api_token: "<redacted>", default_namespace: "ns", readonly: false })");
  // Holds even if the expected text above is edited later. Searching for the start of the token
  // also catches output that shows a shortened form of it.
  EXPECT_EQ(d.find("super-secret"), std::string::npos);
}

}  // namespace
}  // namespace qx::settings
