// Reading backup settings from the parsed JSON argument, object and array forms, and every refusal text.

#include "backup/config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/error.h"
#include "json/tree_source.h"

namespace qx::backup {
namespace {

using nlohmann::json;

// Goes through a source of the Parsed form, so the tests work on an already parsed tree. Errors
// are not caught here: an accepting test fails on one, while refusal() turns it into text.
BackupConfig read(const json& value) {
  qx::json::TreeSource source(qx::json::Form::Parsed, value);
  return read_backup_config(source);
}

// Answers the error's text, or "<read>" when the settings were accepted, so a wrongly accepted
// case fails its comparison with a visible marker. Only the reader's own error type is caught; a
// typo in a case's JSON throws nlohmann's parse error instead and fails the test.
std::string refusal(const std::string& text) {
  try {
    read(json::parse(text));
  } catch (const qx::json::Error& e) {
    return e.what();
  }
  return "<read>";
}

// Complete options apart from "proxy", which the tests add themselves. The adjacent literals join
// into one JSON object.
const char* kPg =
    R"({"pg_dump_path":"","host":"h","port":"5432","username":"","password":"pw","database":"",)"
    R"("format":"Plain","statement":"Copy","schemas":[],"exclude_schemas":[],"tables":[],)"
    R"("exclude_tables":[],"flags":[],"custom":""})";

// PostgreSQL settings with members changed: an empty value removes the member.
std::string pg_with(std::initializer_list<std::pair<std::string, std::string>> changes) {
  // Parsed afresh on each call, so one case's changes never reach another.
  json options = json::parse(kPg);
  for (const auto& [key, value] : changes) {
    // Values are JSON text, not plain strings: 5432 becomes a number, and a string needs its own
    // quotes. Empty text is no valid JSON, which leaves it free to mean removal. Erasing an absent
    // key does nothing.
    if (value.empty()) {
      options.erase(key);
    } else {
      options[key] = json::parse(value);
    }
  }
  // nlohmann::json keeps object keys sorted, so the dumped text has "options" before "type" and
  // the options in alphabetical order, not in the order of kPg.
  return json{{"type", "PostgreSQL"}, {"options", options}}.dump();
}
std::string pg_with(const std::string& key, const std::string& value) {
  return pg_with({{key, value}});
}

// Texts are compared whole, so changed wording in the reader fails here too. With several faults
// the order of reading decides: "format" sorts before "host", so 7 is reported and the wrong host
// is not. Missing fields follow another order: with both removed, "host" is named although
// "database" sorts first.
TEST(BackupConfig, RefusesWithTheReadersTexts) {
  // Length errors depend on the form. A short array names the struct and its size, while a long
  // one gets "fewer elements in array" inside an array-form config but "3 elements in sequence"
  // under an object's "options". The inner array is judged before the outer: with both too long
  // the answer is 4, the inner length; with the inner one right it is 3, the outer length.
  const std::pair<std::string, std::string> cases[] = {
      {pg_with("port", "5432"), "invalid type: integer `5432`, expected a string"},
      {R"({"type":"sqlite","options":{}})",
       "unknown variant `sqlite`, expected one of `SQLite`, `DuckDB`, `PostgreSQL`, `MySQL`, `Redis`"},
      {pg_with("statement", R"("ColumnInsert")"),
       "unknown variant `ColumnInsert`, expected one of `Copy`, `Insert`, `Column Insert`"},
      {R"({"type":{"Redis":1},"options":{}})", "invalid type: integer `1`, expected unit"},
      {R"({"type":{},"options":{}})", "invalid value: map, expected map with a single key"},
      {R"({"type":5,"options":{}})", "invalid type: integer `5`, expected string or map"},
      {R"({"type":"SQLite"})", "missing field `options`"},
      {R"({"options":{}})", "missing field `type`"},
      {"{}", "missing field `type`"},
      {R"({"type":"SQLite","options":null})", "invalid type: null, expected struct SqliteBackupConfig"},
      {R"({"type":"Redis","options":{"redis_cli_path":"","host":"h","port":"1","tls":{"enabled":true}}})",
       "missing field `insecure`"},
      {R"({"type":"Redis","options":{"redis_cli_path":"","host":"h","port":"1","tls":{}}})",
       "missing field `enabled`"},
      {R"(["SQLite",["a","b"]])", "invalid length 2, expected struct SqliteBackupConfig with 3 elements"},
      {R"(["SQLite",["a","b",[],"x"]])", "invalid length 4, expected fewer elements in array"},
      {R"({"type":"SQLite","options":["a","b",[],"x"]})",
       "invalid length 4, expected 3 elements in sequence"},
      {R"(["SQLite",["","db",[],null],1])", "invalid length 4, expected fewer elements in array"},
      {R"(["SQLite",["","db",[]],1])", "invalid length 3, expected fewer elements in array"},
      {R"({"type":"SQLite","options":{"sqlite3_path":"","database_path":"d","tables":[1]}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"type":"SQLite","options":{"sqlite3_path":"","database_path":"d","tables":"t"}})",
       "invalid type: string \"t\", expected a sequence"},
      {pg_with({{"format", "7"}, {"host", "1"}}), "invalid type: integer `7`, expected string or map"},
      {pg_with({{"host", ""}, {"database", ""}}), "missing field `host`"},
      {"[]", "invalid length 0, expected adjacently tagged enum BackupConfig"},
      {R"([1])", "invalid type: integer `1`, expected variant identifier"},
      {R"(["Nope"])",
       "unknown variant `Nope`, expected one of `SQLite`, `DuckDB`, `PostgreSQL`, `MySQL`, `Redis`"},
      {R"(["Redis"])", "invalid length 1, expected adjacently tagged enum BackupConfig"},
      {"null", "invalid type: null, expected adjacently tagged enum BackupConfig"},
      {R"("SQLite")", "invalid type: string \"SQLite\", expected adjacently tagged enum BackupConfig"},
      {pg_with("proxy", R"({"type":"tcp","options":{}})"), "unknown variant `tcp`, expected `ssh`"},
  };
  // The input is printed on failure, since several cases share one expected text.
  for (const auto& [text, expected] : cases) EXPECT_EQ(refusal(text), expected) << text;
}

TEST(BackupConfig, ReadsBothFormsOptionalFieldsAndChoiceForms) {
  auto pg = read(json::parse(pg_with("proxy", "")));
  // PostgreSQL is the third alternative. Checked with ASSERT because std::get throws on any other.
  ASSERT_EQ(pg.value.index(), 2u);
  EXPECT_FALSE(std::get<PostgresBackupConfig>(pg.value).proxy);
  // A null "proxy" is accepted like an absent one, and the other members are still read.
  EXPECT_EQ(std::get<PostgresBackupConfig>(read(json::parse(pg_with("proxy", "null"))).value).password, "pw");

  // A kept record accepts {"Tar":{}} for a choice; a one-key object with null anywhere.
  auto tar = read(json::parse(pg_with("format", R"({"Tar":{}})")));
  EXPECT_EQ(std::get<PostgresBackupConfig>(tar.value).format, BackupFormat::Tar);
  auto column = read(json::parse(pg_with("statement", R"({"Column Insert":null})")));
  EXPECT_EQ(std::get<PostgresBackupConfig>(column.value).statement, BackupStatement::ColumnInsert);

  // Unknown members are skipped at each level: "extra" beside the type, "more" in the options and
  // "x" inside "tls".
  auto redis = read(json::parse(
      R"({"type":{"Redis":null},"extra":[1,{}],"options":{"redis_cli_path":"","host":"h","port":"1",)"
      R"("username":"","tls":{"enabled":false,"insecure":true,"x":0},"more":null}})"));
  const auto& r = std::get<RedisBackupConfig>(redis.value);
  // An empty string stays a value, distinct from the absent password below it.
  EXPECT_EQ(r.username, std::optional<std::string>(""));
  EXPECT_FALSE(r.password);
  ASSERT_TRUE(r.tls);
  EXPECT_TRUE(r.tls->insecure);

  // The array form goes by position: the fifth element, "", lands in the password and so counts as
  // given. The object form after it leaves the member out and yields no password.
  auto my = read(json::parse(R"(["MySQL",["","h","3306","u","",["a"],[],[],[],"",null]])"));
  EXPECT_EQ(std::get<MySqlBackupConfig>(my.value).password, std::optional<std::string>(""));
  auto my_no_password = read(json::parse(
      R"({"type":"MySQL","options":{"mysqldump_path":"","host":"h","port":"1","username":"","databases":[],)"
      R"("tables":[],"ignore_tables":[],"flags":[],"custom":""}})"));
  EXPECT_FALSE(std::get<MySqlBackupConfig>(my_no_password.value).password);

  // Array form at both levels. A table name with a space stays one entry.
  auto sqlite = read(json::parse(R"(["SQLite",["/bin/sq","my db",["a b","c"]]])"));
  const auto& s = std::get<SqliteBackupConfig>(sqlite.value);
  EXPECT_EQ(s.tables, (std::vector<std::string>{"a b", "c"}));
}

}  // namespace
}  // namespace qx::backup
