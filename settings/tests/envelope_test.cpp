/*
 * Pins down the outer envelope, a kind and its options, for text and for parsed values: what both
 * accept, the exact message for what they refuse, and where the two differ. text_error and
 * parsed_error run one input and give the outcome as a string, empty when the read succeeds, so
 * the error tests can be tables of input and message. Successful reads are mostly checked by
 * writing the settings back and comparing the text.
 */
#include <gtest/gtest.h>

#include "settings/testing/forms.h"

namespace qx::settings {
namespace {

// Also the writer's exact output: "type" first, no spaces, and "initial" present as null. Other
// spacing or member order would still read but would break the comparisons that use it.
constexpr const char* kSqlite =
    R"({"type":"SQLite","options":{"path":"a.db","readonly":false,"initial":null}})";

// Returns what(), so the expected texts include the line and column that testing::error_via leaves
// out.
std::string text_error(std::string_view text) {
  try {
    read_connection_config_json(text);
    return "";
  } catch (const json::Error& e) {
    return e.what();
  }
}

// The input has to be well-formed JSON: nlohmann::json::parse throws its own exception type, which
// this handler does not catch, so a malformed case ends the test with an exception.
std::string parsed_error(std::string_view text) {
  try {
    deserialize_connection_config_value(nlohmann::json::parse(text));
    return "";
  } catch (const json::Error& e) {
    return e.what();
  }
}

TEST(Envelope, EveryFormReadsTheSameSettingsAndWritesThemBackExactly) {
  // The last form has extra spaces, the unknown members "x" and "y", and no "initial". It must
  // still come back as kSqlite, so unknown members are dropped and an absent "initial" is written
  // as null.
  const char* forms[] = {
      kSqlite, R"({"options":{"path":"a.db","readonly":false,"initial":null},"type":"SQLite"})",
      R"(["SQLite",{"path":"a.db","readonly":false,"initial":null}])",
      R"( {"x":[[{}]],"type" : "SQLite","y":null, "options":{"path":"a.db","readonly":false}} )"};
  for (const char* f : forms) {
    EXPECT_EQ(to_json(read_connection_config_json(f)), kSqlite) << f;
    EXPECT_EQ(to_json(deserialize_connection_config_value(nlohmann::json::parse(f))), kSqlite) << f;
  }
}

TEST(Envelope, KindNames) {
  EXPECT_EQ(read_connection_config_json(
                R"({"type":"LibSQL","options":{"database":{"type":"file","options":{"path":"a"}}}})")
                .kind(),
            ConnectionKind::Turso);
  // The options array follows record order, so its eight elements line up with the eight members
  // written: the sixth and seventh become "allow_invalid_certs" and "readonly". The name read is
  // "Velobase", the name written "Rqlite".
  EXPECT_EQ(
      to_json(read_connection_config_json(R"(["Velobase",[false,null,null,null,null,false,false,null]])")),
      R"({"type":"Rqlite","options":{"https":false,"host":null,"port":null,"user":null,"password":null,)"
      R"("allow_invalid_certs":false,"readonly":false,"proxy":null}})");
  // Twenty-five kinds and two former names, in table order. Adding or moving a kind changes this
  // message.
  const std::string all27 =
      "expected one of `SQLite`, `SQLCipher`, `PostgreSQL`, `CockroachDB`, `QuestDB`, `MySQL`, `MariaDB`, "
      "`Manticore Search`, `MSSQL`, `ClickHouse`, `Databend`, `BigQuery`, `Trino`, `Presto`, `Databricks`, "
      "`DuckDB`, `LibSQL`, `Turso`, `Velobase`, `Rqlite`, `Kestrune`, `Cloudflare D1`, `Workers Analytics "
      "Engine`, "
      "`R2 SQL`, `Cloudflare Workers KV`, `Redis`, `S3`";
  // Neither another case nor a leading space matches. The inputs also lack "options", yet the bad
  // name is what gets reported.
  for (const char* name : {"sqlite", " SQLite", "Oracle"}) {
    EXPECT_EQ(parsed_error("{\"type\":" + testing::quote(name) + "}"),
              "unknown variant `" + std::string(name) + "`, " + all27);
  }
  EXPECT_EQ(connection_kind_from_str("Workers Analytics Engine"), ConnectionKind::WorkersAnalyticsEngine);
}

TEST(Envelope, SqlDatabaseKindAcceptsOnlyTheSqlKinds) {
  EXPECT_EQ(read_sql_database_kind_value("R2 SQL"), SqlDatabaseKind::R2Sql);
  EXPECT_EQ(read_sql_database_kind_value(nlohmann::json::parse(R"({"MSSQL":null})")), SqlDatabaseKind::MSSQL);
  // The first three are connection kinds that are not SQL kinds. The last two are former names,
  // which the envelope accepts but this reader does not.
  for (const char* name : {"Redis", "S3", "Cloudflare Workers KV", "LibSQL", "Velobase"}) {
    try {
      read_sql_database_kind_value(name);
      ADD_FAILURE() << name;
    } catch (const json::Error& e) {
      // Looks at the end of the list alone: it has to stop at "R2 SQL", with no key-value kind
      // after it.
      EXPECT_TRUE(std::string(e.what()).ends_with("`Workers Analytics Engine`, `R2 SQL`")) << e.what();
    }
  }
}

// The lengths are the number of elements found, 1 for ["SQLite"]. With both members absent, "type"
// is the one reported. A kind may also be given as a map with a single key whose value is null:
// {"Redis":null} reads, {"Redis":1} fails on the 1, and {} has no key to take.
TEST(Envelope, ParsedValueErrors) {
  struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"(["SQLite"])", "invalid length 1, expected adjacently tagged enum ConnectionConfig"},
      {R"([])", "invalid length 0, expected adjacently tagged enum ConnectionConfig"},
      {R"([1,{}])", "invalid type: integer `1`, expected variant identifier"},
      {R"(["SQLite",{"path":"a","readonly":true},3])", "invalid length 3, expected fewer elements in array"},
      {R"({"type":{"Redis":null},"options":{"readonly":true,"tls":{"enabled":true,"insecure":true,"config":{}}}})",
       ""},
      {R"({"type":{"Redis":1},"options":{}})", "invalid type: integer `1`, expected unit"},
      {R"({"type":{},"options":{}})", "invalid value: map, expected map with a single key"},
      {R"({"type":null,"options":{}})", "invalid type: null, expected string or map"},
      {R"({"type":"SQLite"})", "missing field `options`"},
      {R"({"options":{}})", "missing field `type`"},
      {R"({})", "missing field `type`"},
      {R"("SQLite")", "invalid type: string \"SQLite\", expected adjacently tagged enum ConnectionConfig"},
      {R"(true)", "invalid type: boolean `true`, expected adjacently tagged enum ConnectionConfig"},
      {R"(null)", "invalid type: null, expected adjacently tagged enum ConnectionConfig"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected adjacently tagged enum ConnectionConfig"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed_error(c.input), c.expected) << c.input;
}

TEST(Envelope, TextErrorsCarryTheirPosition) {
  struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  x", "expected value at line 1 column 3"},
      {R"(["SQLite"])",
       "invalid length 1, expected adjacently tagged enum ConnectionConfig at line 1 column 10"},
      {R"(["SQLite",{"path":"a","readonly":true},3])", "trailing characters at line 1 column 40"},
      {R"(["SQLite",{"path":"a","readonly":true},])", "trailing comma at line 1 column 40"},
      {R"(["SQLite",{"path":"a","readonly":true})", "EOF while parsing a list at line 1 column 38"},
      {R"({"type":null,"options":{}})", "expected value at line 1 column 9"},
      {R"({"type":{"Redis":1}})", "invalid type: integer `1`, expected unit at line 1 column 18"},
      {R"({"type":{"Redis":null,"x":1}})", "expected value at line 1 column 21"},
      {"{\"type\":\"SQLite\",\n\"options\":{\"path\":\"a\"}}",
       "missing field `readonly` at line 2 column 22"},
      {R"({"type":"SQLite","options":null})",
       "invalid type: null, expected struct SqliteConfig at line 1 column 31"},
      {R"({"type":"SQLite","options":{"path":"a","readonly":true},"type":"SQLite"})",
       "duplicate field `type` at line 1 column 62"},
      {R"({"options":{},"options":{},"type":"SQLite"})", "duplicate field `options` at line 1 column 23"},
      {R"({"type":"SQLite","options":{"path":"a","readonly":true,"readonly":true}})",
       "duplicate field `readonly` at line 1 column 65"},
      {R"({"type":"SQLite","options":{"path":"a","readonly":true}} x)",
       "trailing characters at line 1 column 58"},
      {R"({"type":"SQLite","options":{"path":"a","readonly":true}})"
       "\n\t ",
       ""},
      {R"({"type":"SQLite","options":{'path':"a"}})", "key must be a string at line 1 column 29"},
      {R"({"type":"SQLite","options":{"path":"a" "readonly":true}})",
       "expected `,` or `}` at line 1 column 40"},
      {R"({"type":"SQLite","options":{"path" "a"}})", "expected `:` at line 1 column 36"},
      {R"({"type":"SQLite","options":{"path":"a\q"}})", "invalid escape at line 1 column 39"},
      {R"({"type":"SQLite","options":{"path":01}})", "invalid number at line 1 column 37"},
      {R"({"type":"SQLite","options":{"path":"a","x":tru}})", "expected ident at line 1 column 47"},
      {R"({"type":"SQLite","options":{"path":"a"/*c*/}})", "expected `,` or `}` at line 1 column 39"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error(c.input), c.expected) << c.input;
}

TEST(Envelope, NestingLimitAppliesOnlyToValuesThatAreRead) {
  // Skipped members may nest far deeper than the limit, in arrays and in objects.
  std::string obj;
  // Gives {"k":{"k": and so on, 100000 objects deep around a 1. A reader that recursed once per
  // level would risk running out of stack on it.
  for (int i = 0; i < 100000; ++i) obj += R"({"k":)";
  obj += "1";
  obj += std::string(100000, '}');
  // Puts an unknown member on both levels, "x" in the envelope and "y" in the options. "type"
  // comes first, so the options are read without buffering and "y" can be skipped.
  std::string text = R"({"type":"SQLite","x":)" + std::string(100000, '[') + std::string(100000, ']') +
                     R"(,"options":{"path":"a","readonly":true,"y":)" + obj + "}}";
  EXPECT_EQ(text_error(text), "");

  // Buffered options (met before "type") are read, so they count: 128 levels read, 129 do not.
  auto nested = [](int levels) {
    std::string s = R"({"options":{"path":"a","readonly":true,"initial":null,"z":)";
    // The envelope and the options object already make two levels, hence levels - 2: nested(128)
    // adds 126 arrays, nested(129) adds 127 and goes one over.
    s += std::string(levels - 2, '[') + std::string(levels - 2, ']');
    return s + R"(},"type":"SQLite"})";
  };
  EXPECT_EQ(text_error(nested(128)), "");
  EXPECT_TRUE(text_error(nested(129)).starts_with("recursion limit exceeded")) << text_error(nested(129));
}

TEST(Envelope, TextCannotCarryInvalidUtf8) {
  // The byte C3 starts a two-byte UTF-8 sequence, but the closing quote follows it. Column 37 is
  // that byte, right after the opening quote in column 36.
  EXPECT_EQ(text_error("{\"type\":\"SQLite\",\"options\":{\"path\":\"\xC3\"}}"),
            "invalid unicode code point at line 1 column 37");
  // Escapes are decoded on reading and written back as raw UTF-8: the first becomes C3 A9, the
  // surrogate pair joins into the four bytes F0 9F 98 80, and the escaped slash becomes a plain
  // one.
  EXPECT_EQ(to_json(read_connection_config_json(
                R"({"type":"SQLite","options":{"path":"\u00e9\ud83d\ude00\/","readonly":true}})")),
            "{\"type\":\"SQLite\",\"options\":{\"path\":\"\xC3\xA9\xF0\x9F\x98\x80/"
            "\",\"readonly\":true,\"initial\":null}}");
}

}  // namespace
}  // namespace qx::settings
