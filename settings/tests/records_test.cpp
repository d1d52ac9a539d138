// Reading errors of every record, in every input form: kind, options, the expected text, and the
// texts of the forms where the rules differ.

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>

#include "settings/testing/forms.h"

namespace qx::settings {
namespace {

using testing::Via;

// One input and the message it should give. The initialisers are positional, so a case that
// overrides a later form fills the earlier slots with std::nullopt, as the repeated-key cases do
// before kSkip. An override of "" is not the same as std::nullopt: it says that this form reads
// although the shared text is an error.
struct Case {
  // Spelled as in stored settings. Former names work too: "LibSQL" and "Velobase" reach the
  // records of "Turso" and "Rqlite".
  const char* kind;
  // Raw JSON, pasted unchanged behind the kind or the options key. It need not be an object: null,
  // a string and 12 are used to reach the check on the record's own type.
  const char* options;
  const char* expected;                   // every form unless overridden; "" = reads
  std::optional<const char*> text{};      // type-first text
  std::optional<const char*> buffered{};  // options first: text and parsed object
  std::optional<const char*> parsed{};    // parsed array form
};

// Goes in the parsed slot, and expected_for applies it to the parsed object as well as to the
// parsed array.
constexpr const char* kSkip = "<skip>";  // a parsed value cannot hold the input (repeated keys)

// Picks the override for the form, else the shared text. For SQLite with four elements, type-first
// text expects "trailing characters", the parsed array "invalid length 4, expected fewer elements
// in array", and the two buffered forms, having no override, "invalid length 4, expected 3
// elements in sequence".
const char* expected_for(const Case& c, Via via) {
  switch (via) {
    case Via::TextTypeFirst:
      return c.text.value_or(c.expected);
    case Via::TextOptionsFirst:
      return c.buffered.value_or(c.expected);
    case Via::ParsedObject:
      // The parsed slot otherwise has no say for this form, so the skip is looked up before
      // buffered. The comparison is between addresses: a case has to pass kSkip itself, not a
      // literal with the same text.
      if (c.parsed && *c.parsed == kSkip) return kSkip;
      return c.buffered.value_or(c.expected);
    case Via::ParsedArray:
      return c.parsed.value_or(c.expected);
  }
  // Reached only by a value outside the enumeration, since each case returns. Without it such a
  // call would run off the end of a function that must return a value.
  return c.expected;
}

// The pattern with its "%s" replaced by value. Cases hold only pointers, so the texts are kept to the end in
// a deque, which never moves what it holds as it grows (a moved short string's c_str() would dangle).
const char* filled(const char* pattern, const char* value) {
  static std::deque<std::string> keep;
  std::string& s = keep.emplace_back(pattern);
  // Replaces the first "%s" alone. A pattern without one makes find return npos, and replace then
  // throws std::out_of_range.
  s.replace(s.find("%s"), 2, value);
  return s.c_str();
}

// Reads each case through the four input forms. The checks are EXPECT and not ASSERT, so one
// mismatch does not hide the cases after it, and the failure text names the kind, the options and
// the form.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (Via via : testing::kAllVias) {
      const char* want = expected_for(c, via);
      if (std::string_view(want) == kSkip) continue;
      // error_via drops the position, which is what lets one expected text serve both text and
      // parsed values. A successful read gives "", so an expected "" fails as soon as a message
      // appears.
      EXPECT_EQ(testing::error_via(via, c.kind, c.options), want)
          << c.kind << " " << c.options << " via " << testing::via_name(via);
    }
  }
}

// Absent, null and misspelled are three different things here. "readonly" may be absent for DuckDB
// but not for SQLite, null is no boolean, and "ReadOnly" counts as an unknown member, so the real
// one is still missing. When several members are missing, the first in record order is named:
// SQLCipher with "readonly" alone reports "path", not "key".
TEST(Records, FileDatabases) {
  // The length reported for a short array is the index of the first element that has no fallback,
  // not the size of the array. ["a.db"] gives 1 for SQLite, where element 1, "readonly", is
  // required. For DuckDB that element falls back, so reading goes on to element 2 and reports 2.
  // "initial" can be left out of an object but not out of an array.
  run({
      {"SQLite", R"({"path":"a.db"})", "missing field `readonly`"},
      {"DuckDB", R"({"path":"a.db"})", ""},
      {"SQLite", R"({})", "missing field `path`"},
      {"SQLite", "null", "invalid type: null, expected struct SqliteConfig"},
      {"SQLite", R"("x\"y")", "invalid type: string \"x\\\"y\", expected struct SqliteConfig"},
      {"SQLite", R"({"path":"a.db","readonly":null})", "invalid type: null, expected a boolean"},
      {"SQLite", R"({"path":"a.db","readonly":true,"initial":null,"name":5})", ""},
      {"SQLite", R"({"path":"a.db","ReadOnly":true})", "missing field `readonly`"},
      {"SQLite", R"(["a.db"])", "invalid length 1, expected struct SqliteConfig with 3 elements"},
      {"DuckDB", R"(["a.db"])", "invalid length 2, expected struct DuckDbConfig with 3 elements"},
      {"DuckDB", R"(["a.db",true,null])", ""},
      {"SQLite", R"(["a.db",true,null,1])", "invalid length 4, expected 3 elements in sequence",
       "trailing characters", std::nullopt, "invalid length 4, expected fewer elements in array"},
      {"SQLCipher", R"({"readonly":true})", "missing field `path`"},
      {"SQLCipher", R"({"path":"a","readonly":true})", "missing field `key`"},
      {"SQLCipher", R"(["a",true,"k"])", "invalid length 3, expected struct SqlCipherConfig with 4 elements"},
      {"SQLite", R"({"path":"a","readonly":true,"path":"b"})", "duplicate field `path`", std::nullopt,
       std::nullopt, kSkip},
  });
}

// The database is a tagged union inside the options, with the same two shapes as the envelope: an
// object in either order or a pair. Its names are matched exactly, so "Turso" is a connection kind
// but not a database type. The options of a variant have to be an object, as the "libsql" case
// shows, while the nested encryption record may also be an array.
TEST(Records, TursoDatabase) {
  // Buffered options are looser about the variant. In a pair they accept a number as the index
  // into the listed names, so 1 selects "libsql", and they take an empty map for the unit in
  // {"turso":{}}. Type-first text and the parsed array refuse both. A number under the "type" key
  // is refused in all four forms, with a shorter message from type-first text.
  run({
      {"Turso", R"({"database":{"type":"file","options":{"path":"a.db"}}})", ""},
      {"LibSQL", R"({"database":{"options":{"path":"a.db"},"type":"turso"}})", ""},
      {"Turso", R"({"database":{"type":"remote","options":{"url":"u"}}})", "missing field `token`"},
      {"Turso", R"({"database":{"type":"turso","options":{"path":"a","encryption":{"cipher":"c"}}}})",
       "missing field `key`"},
      {"Turso", R"({"database":{"type":"turso","options":{"path":"a","encryption":["c","k"]}}})", ""},
      {"Turso", R"({"database":{"type":"Turso","options":{"path":"a"}}})",
       "unknown variant `Turso`, expected one of `file`, `libsql`, `turso`, `remote`"},
      {"Turso", R"({"database":{"type":"turso"}})", "missing field `options`"},
      {"Turso", R"({"database":{"options":{"path":"a.db"}}})", "missing field `type`"},
      {"Turso", R"({"database":{}})", "missing field `type`"},
      {"Turso", R"({"database":{"type":"libsql","options":["a.db"]}})",
       "invalid type: sequence, expected struct variant TursoDatabaseConfig::LibSQL"},
      {"Turso", R"({"database":["turso",{"path":"a.db"}]})", ""},
      {"Turso", R"({"database":[1,{"path":"a.db"}]})", "",
       "invalid type: integer `1`, expected variant identifier", std::nullopt,
       "invalid type: integer `1`, expected variant identifier"},
      {"Turso", R"({"database":[]})",
       "invalid length 0, expected adjacently tagged enum TursoDatabaseConfig"},
      {"Turso", R"({"database":["turso"]})",
       "invalid length 1, expected adjacently tagged enum TursoDatabaseConfig"},
      {"Turso", R"({"database":null})",
       "invalid type: null, expected adjacently tagged enum TursoDatabaseConfig"},
      {"Turso", R"({"database":{"type":{"turso":{}},"options":{"path":"a"}}})",
       "invalid type: map, expected unit", std::nullopt, ""},
      {"Turso", R"({"database":{"type":5,"options":{"path":"a"}}})",
       "invalid type: integer `5`, expected string or map", "expected value"},
      {"Turso", R"({"database":{"type":{},"options":{"path":"a"}}})",
       "invalid value: map, expected map with a single key", "expected value"},
      {"Turso", R"({"database":{"type":"turso","options":{"path":"a"},"type":"turso"}})",
       "duplicate field `type`", std::nullopt, std::nullopt, kSkip},
  });
}

// PostgreSQL is just the carrier for its "proxy" member. The cases go down through three layers,
// the proxy union, the SSH record and the "auth" union, and the array rule changes between them:
// the SSH options may be an array in the order host, port, user, auth, but the options of an
// "auth" variant may not.
TEST(Records, SshTunnel) {
  // The other members are complete and valid, so an error can come only from the text put in for
  // "proxy".
  const char* pg =
      R"({"user":"u","password":"p","database":"d","tls":{"mode":"Disabled","config":{}},"proxy":%s})";
  // filled keeps the built text alive, so the pointer may be stored in a Case. with("null") gives
  // the carrier with "proxy":null, which reads as no tunnel.
  auto with = [&](const char* proxy) { return filled(pg, proxy); };
  // Ports must fit u16: 65536 is one too many and -1 is below the range, both invalid values,
  // while 22.5 and "22" are of the wrong type. Null is accepted as no port. The port cases leave
  // out "auth" without harm, because a bad value is reported when it is met and missing members
  // after that. With one proxy variant, index 0 is the only one buffered options accept, so 1
  // gives "0 <= i < 1".
  run({
      {"PostgreSQL", with("null"), ""},
      {"PostgreSQL",
       with(R"({"options":{"host":"h","user":"u","auth":{"type":"agent","options":{}}},"type":"ssh"})"), ""},
      {"PostgreSQL", with(R"({"type":"ssh"})"), "missing field `options`"},
      {"PostgreSQL", with(R"({"options":{}})"), "missing field `type`"},
      {"PostgreSQL", with(R"({"type":"SSH","options":{}})"), "unknown variant `SSH`, expected `ssh`"},
      {"PostgreSQL", with(R"({"type":"ssh","options":{}})"), "missing field `host`"},
      {"PostgreSQL", with(R"({"type":"ssh","options":["h",22,"u"]})"),
       "invalid length 3, expected struct SshProxyConfig with 4 elements"},
      {"PostgreSQL",
       with(R"({"type":"ssh","options":["h",22,"u",{"type":"password","options":{"password":"p"}}]})"), ""},
      {"PostgreSQL", with(R"({"type":"ssh","options":{"host":"h","port":65536,"user":"u"}})"),
       "invalid value: integer `65536`, expected u16"},
      {"PostgreSQL", with(R"({"type":"ssh","options":{"host":"h","port":-1,"user":"u"}})"),
       "invalid value: integer `-1`, expected u16"},
      {"PostgreSQL", with(R"({"type":"ssh","options":{"host":"h","port":22.5,"user":"u"}})"),
       "invalid type: floating point `22.5`, expected u16"},
      {"PostgreSQL",
       with(
           R"({"type":"ssh","options":{"host":"h","user":"u","auth":{"type":"key","options":{"password":"x"}}}})"),
       "missing field `key`"},
      {"PostgreSQL",
       with(R"({"type":"ssh","options":{"host":"h","user":"u","auth":{"type":"password","options":["p"]}}})"),
       "invalid type: sequence, expected struct variant SshAuth::Password"},
      {"PostgreSQL", with(R"({"type":"ssh","options":{"host":"h","user":"u","auth":{"type":"pwd"}}})"),
       "unknown variant `pwd`, expected one of `password`, `key`, `agent`"},
      {"PostgreSQL",
       with(
           R"({"type":"ssh","options":{"host":"h","port":null,"user":"u","note":[1],"auth":{"options":{"password":"p"},"x":{},"type":"password"}}})"),
       ""},
      {"PostgreSQL", with(R"({"type":"ssh","options":{"host":"h","port":"22","user":"u"}})"),
       "invalid type: string \"22\", expected u16"},
      {"PostgreSQL",
       with(
           R"({"type":"ssh","options":{"host":"h","user":"u","auth":{"type":"key","options":{"key":"k"}}}})"),
       ""},
      {"PostgreSQL",
       with(R"({"type":"ssh","options":{"host":"h","user":"u","auth":{"type":"password","options":{}}}})"),
       "missing field `password`"},
      {"PostgreSQL",
       with(R"({"type":"ssh","options":{"host":"h","user":"u","auth":{"type":"password","type":"key"}}})"),
       "duplicate field `type`", std::nullopt, std::nullopt, kSkip},
      {"PostgreSQL", with(R"({"type":"ssh","options":{"host":"h","host":"g","user":"u"}})"),
       "duplicate field `host`", std::nullopt, std::nullopt, kSkip},
      {"PostgreSQL",
       with(R"({"type":"ssh","options":{"host":"h","user":"u","auth":["key",{"key":"k","password":null}]}})"),
       ""},
      {"PostgreSQL", with(R"([0,{"host":"h","user":"u","auth":["agent",{}]}])"), "",
       "invalid type: integer `0`, expected variant identifier", std::nullopt,
       "invalid type: integer `0`, expected variant identifier"},
      {"PostgreSQL", with(R"([1,{"host":"h","user":"u","auth":["agent",{}]}])"),
       "invalid value: integer `1`, expected variant index 0 <= i < 1",
       "invalid type: integer `1`, expected variant identifier", std::nullopt,
       "invalid type: integer `1`, expected variant identifier"},
      {"PostgreSQL", with(R"(["ssh",{"host":"h","user":"u","auth":["agent",{}]},1])"),
       "invalid length 3, expected 2 elements in sequence", "trailing characters", std::nullopt,
       "invalid length 3, expected fewer elements in array"},
  });
}

// Mode names are matched by case and differ by engine: MySQL reads "required", PostgreSQL refuses
// "disabled" and lists its capitalised names. A fallback covers absence and not null: MySQL
// settings read without "tls", but "tls":null is an error. The same goes for "config", where {}
// will do and null will not.
TEST(Records, Tls) {
  // A mode may be written as a map with one key and a null value. {"Preferred":0} fails in all
  // forms, while {"Preferred":{}} reads from buffered options, where an empty map passes for the
  // unit. Redis has its own record with two flags, and a 1 is not taken for true.
  run({
      {"MySQL", R"({"user":"u","tls":{"mode":"required","config":{}}})", ""},
      {"MySQL", R"({"user":"u","tls":null})", "invalid type: null, expected struct MySqlTlsConfig"},
      {"PostgreSQL", R"({"user":"u","password":"p","database":"d","tls":{"mode":"disabled","config":{}}})",
       "unknown variant `disabled`, expected one of `Disabled`, `Allow`, `Preferred`, `Required`, "
       "`VerifyCa`, "
       "`VerifyFull`"},
      {"PostgreSQL", R"({"user":"u","password":"p","database":"d","tls":{"mode":"Required","config":null}})",
       "invalid type: null, expected struct TlsConfig"},
      {"PostgreSQL", R"({"user":"u","password":"p","database":"d","tls":{}})", "missing field `mode`"},
      {"PostgreSQL",
       R"({"user":"u","password":"p","database":"d","tls":{"mode":{"Preferred":null},"config":{}}})", ""},
      {"PostgreSQL",
       R"({"user":"u","password":"p","database":"d","tls":{"mode":{"Preferred":0},"config":{}}})",
       "invalid type: integer `0`, expected unit"},
      {"PostgreSQL",
       R"({"user":"u","password":"p","database":"d","tls":{"mode":{"Preferred":{}},"config":{}}})",
       "invalid type: map, expected unit", std::nullopt, ""},
      {"Redis", R"({"readonly":false,"tls":{"enabled":1,"insecure":false,"config":{}}})",
       "invalid type: integer `1`, expected a boolean"},
      {"Redis", R"({"readonly":false,"tls":[true,false]})",
       "invalid length 2, expected struct RedisTlsConfig with 3 elements"},
  });
}

// CockroachDB takes the same options as PostgreSQL, and MariaDB-style leniency is not shared by
// its neighbours: MySQL needs "user" alone, whereas PostgreSQL also needs "tls" and Manticore
// Search "readonly" and "tls". A port of 5432.0 is refused although its value is whole, since the
// number is written as floating point.
TEST(Records, PostgresAndMySqlProtocols) {
  // Short arrays again report the first element without a fallback. Five PostgreSQL elements give
  // 6, because element 5 falls back and element 6 does not. Seven MySQL elements give 8, because
  // element 7 falls back and element 8 is missing. A repeated key counts as a duplicate even when
  // its first value was null, as with "host".
  run({
      {"PostgreSQL", R"({"user":"u","password":"p","database":"d"})", "missing field `tls`"},
      {"CockroachDB", R"({"password":"p"})", "missing field `user`"},
      {"QuestDB", R"({"user":"u","password":"p","tls":{"mode":"Disabled","config":{}}})",
       "missing field `protocol`"},
      {"QuestDB", R"({"protocol":"PGWIRE"})", "unknown variant `PGWIRE`, expected `pgwire`"},
      {"QuestDB", R"({"protocol":null})", "invalid type: null, expected string or map", "expected value"},
      {"PostgreSQL", R"({"user":"u","password":"p","database":"d","port":5432.0})",
       "invalid type: floating point `5432.0`, expected u16"},
      {"PostgreSQL", R"([null,null,"u","p","d",false,null,{"mode":"Disabled","config":{}}])",
       "invalid length 8, expected struct PostgresConfig with 9 elements"},
      {"PostgreSQL", R"([null,null,"u","p","d"])",
       "invalid length 6, expected struct PostgresConfig with 9 elements"},
      {"MySQL", R"({})", "missing field `user`"},
      {"MySQL", R"({"user":"u"})", ""},
      {"Manticore Search", R"({})", "missing field `readonly`"},
      {"Manticore Search", R"({"readonly":true})", "missing field `tls`"},
      {"MySQL", R"([null,null,"u",null,null])",
       "invalid length 6, expected struct MySqlConfig with 9 elements"},
      {"MySQL", R"([null,null,"u",null,null,false,null])",
       "invalid length 8, expected struct MySqlConfig with 9 elements"},
      {"Manticore Search", R"([null,null,false,null,{"mode":"Disabled","config":{}}])",
       "invalid length 5, expected struct ManticoreSearchConfig with 6 elements"},
      {"MySQL", R"("x")", "invalid type: string \"x\", expected struct MySqlConfig"},
      {"MySQL", R"({"host":null,"user":"u","host":"h"})", "duplicate field `host`", std::nullopt,
       std::nullopt, kSkip},
  });
}

// "integrated" carries no data, so its options may be absent or null but not {}, and here
// buffering makes no difference. "sqlserver" needs an options object with both user and password,
// though the password may be empty. In the pair form the second element cannot be dropped, even
// for "integrated": one element gives length 1.
TEST(Records, SqlServer) {
  // "tls" and "proxy" are not members of this record, so the wrongly typed values 1 and [] are
  // skipped and the missing "database" is what gets reported. Four array elements give length 5,
  // as element 4 falls back and element 5 does not. With two variants, index 2 is the first one
  // out of range.
  run({
      {"MSSQL", R"({"database":"d","auth":{"type":"integrated"}})", ""},
      {"MSSQL", R"({"database":"d","auth":{"type":"integrated","options":null}})", ""},
      {"MSSQL", R"({"database":"d","auth":{"type":"integrated","options":{}}})",
       "invalid type: map, expected unit variant MsSqlAuthConfig::Integrated"},
      {"MSSQL", R"({"database":"d","auth":{"type":"sqlserver"}})", "missing field `options`"},
      {"MSSQL", R"({"database":"d","auth":{"type":"sqlserver","options":{"user":"sa"}}})",
       "missing field `password`"},
      {"MSSQL", R"({"database":"d","auth":{"options":{"user":"sa","password":""},"type":"sqlserver"}})", ""},
      {"MSSQL", R"({"database":"d","auth":{"type":"sqlserver","options":["sa","p"]}})",
       "invalid type: sequence, expected struct variant MsSqlAuthConfig::SqlServer"},
      {"MSSQL", R"({"database":"d","auth":["integrated",null]})", ""},
      {"MSSQL", R"({"database":"d","auth":["integrated"]})",
       "invalid length 1, expected adjacently tagged enum MsSqlAuthConfig"},
      {"MSSQL", R"({"database":"d","auth":{"type":"windows"}})",
       "unknown variant `windows`, expected `sqlserver` or `integrated`"},
      {"MSSQL", R"({})", "missing field `auth`"},
      {"MSSQL", R"({"auth":{"type":"integrated"},"tls":1,"proxy":[]})", "missing field `database`"},
      {"MSSQL", R"([null,null,{"type":"integrated"},"d"])",
       "invalid length 5, expected struct MsSqlConfig with 6 elements"},
      {"MSSQL", R"({"database":"d","auth":[2,null]})",
       "invalid value: integer `2`, expected variant index 0 <= i < 2",
       "invalid type: integer `2`, expected variant identifier", std::nullopt,
       "invalid type: integer `2`, expected variant identifier"},
  });
}

// ClickHouse and Databend accept the same object, and the record name in the length and type
// errors is what tells them apart. Unlike DuckDB or MySQL, they require "readonly". With two
// possible names the message joins them with "or" instead of "one of".
TEST(Records, HttpEngines) {
  // "port" and "proxy" are null to show that both may be empty. The texts have to be strings, so a
  // null password fails in a later case.
  const char* full =
      R"({"protocol":"https","host":"h","port":null,"user":"u","password":"p","database":"d","readonly":false,"proxy":null})";
  // In the case with a bad "host" and a bad "port", the host comes first in the text and also
  // sorts first, so one expected message fits the four forms. {"https":null} is accepted as a
  // protocol, which is why that case gets as far as the null password.
  run({
      {"ClickHouse", full, ""},
      {"Databend", full, ""},
      {"ClickHouse", R"({})", "missing field `protocol`"},
      {"ClickHouse", R"({"protocol":"http","host":"h","user":"u","password":"p","database":"d"})",
       "missing field `readonly`"},
      {"Databend", R"({"protocol":"HTTPS"})", "unknown variant `HTTPS`, expected `http` or `https`"},
      {"Databend", R"({"protocol":{"https":null},"password":null})", "invalid type: null, expected a string"},
      {"ClickHouse", R"({"Protocol":"http"})", "missing field `protocol`"},
      {"ClickHouse", R"(["http","h",null,"u","p","d",false])",
       "invalid length 7, expected struct ClickHouseConfig with 8 elements"},
      {"Databend", R"(["http","h",null,"u","p","d",false])",
       "invalid length 7, expected struct DatabendConfig with 8 elements"},
      {"Databend", "12", "invalid type: integer `12`, expected struct DatabendConfig"},
      {"ClickHouse", R"({"host":5,"port":"x"})", "invalid type: integer `5`, expected a string"},
      {"ClickHouse", R"({"protocol":"http","protocol":"http"})", "duplicate field `protocol`", std::nullopt,
       std::nullopt, kSkip},
  });
}

// Both engines have a "none" variant that takes absent or null options and refuses {}. The
// messages name the union, TrinoAuth or PrestoAuth, so the same mistake is checked for each.
TEST(Records, TrinoAndPresto) {
  // An empty "catalog" or "schema" counts as present, and "port" may be absent. A case further
  // down leaves out "catalog" itself and fails, so the empty text is not the same as no member.
  const char* base =
      R"({"protocol":"http","host":"h","user":"u","catalog":"","schema":"","allow_invalid_certs":false,"readonly":false,"auth":%s})";
  auto with = [&](const char* auth) { return filled(base, auth); };
  // Trino has three variants, so buffered options read index 0 as "none" and refuse 3 with "0 <= i
  // < 3". Type-first text and the parsed array refuse any number in that place as no variant
  // identifier. Nine array elements for Presto give length 9: the tenth has no fallback in an
  // array.
  run({
      {"Trino", with(R"({"type":"none"})"), ""},
      {"Presto", with(R"({"type":"none","options":null})"), ""},
      {"Trino", with(R"({"type":"none","options":{}})"),
       "invalid type: map, expected unit variant TrinoAuth::None"},
      {"Presto", with(R"({"type":"none","options":{}})"),
       "invalid type: map, expected unit variant PrestoAuth::None"},
      {"Trino", with(R"({"type":"password"})"), "missing field `options`"},
      {"Trino", with(R"({"type":"jwt","options":{}})"), "missing field `token`"},
      {"Trino", with(R"({"options":{"token":"t"},"type":"jwt"})"), ""},
      {"Trino", with(R"({"type":"password","options":[]})"),
       "invalid type: sequence, expected struct variant TrinoAuth::Password"},
      {"Presto", with(R"(["none"])"), "invalid length 1, expected adjacently tagged enum PrestoAuth"},
      {"Trino", with(R"([])"), "invalid length 0, expected adjacently tagged enum TrinoAuth"},
      {"Trino", with(R"({"type":"Password"})"),
       "unknown variant `Password`, expected one of `none`, `password`, `jwt`"},
      {"Trino", with(R"([3,null])"), "invalid value: integer `3`, expected variant index 0 <= i < 3",
       "invalid type: integer `3`, expected variant identifier", std::nullopt,
       "invalid type: integer `3`, expected variant identifier"},
      {"Trino", with(R"([0,null])"), "", "invalid type: integer `0`, expected variant identifier",
       std::nullopt, "invalid type: integer `0`, expected variant identifier"},
      {"Trino",
       R"({"protocol":"http","host":"h","user":"u","auth":{"type":"none"},"schema":"s","allow_invalid_certs":true,"readonly":true})",
       "missing field `catalog`"},
      {"Trino", R"({"protocol":"http"})", "missing field `host`"},
      {"Presto", R"(["http","h",null,"u",{"type":"none"},"c","s",false,false])",
       "invalid length 9, expected struct PrestoConfig with 10 elements"},
  });
}

// The "jsonkey" options may be an empty object, but "options" itself cannot be left out and cannot
// be an array. Databricks differs in that its "token" variant needs a string, so null fails there.
TEST(Records, BigQueryAndDatabricks) {
  // A bad value wins over missing members, since those are looked for once the object has ended:
  // {"project_id":5} reports the 5 and not the missing "auth", and {"port":70000} reports the
  // number, above the u16 limit of 65535. Unions with one name print just that name, without "one
  // of".
  run({
      {"BigQuery", R"({"auth":{"type":"jsonkey","options":{}},"readonly":false})", ""},
      {"BigQuery", R"({})", "missing field `auth`"},
      {"BigQuery", R"({"auth":{"type":"jsonkey","options":{}},"readonly":null})",
       "invalid type: null, expected a boolean"},
      {"BigQuery", R"({"auth":{"type":"jsonkey","options":[]},"readonly":false})",
       "invalid type: sequence, expected struct variant BigQueryAuth::JsonKey"},
      {"BigQuery", R"({"auth":{"type":"JsonKey","options":{}}})",
       "unknown variant `JsonKey`, expected `jsonkey`"},
      {"BigQuery", R"({"auth":{"type":"jsonkey"}})", "missing field `options`"},
      {"BigQuery", R"([null,null,{"type":"jsonkey","options":{}}])",
       "invalid length 3, expected struct BigQueryConfig with 4 elements"},
      {"BigQuery", R"({"project_id":5})", "invalid type: integer `5`, expected a string"},
      {"Databricks",
       R"({"protocol":"https","host":"h","http_path":"/p","auth":{"type":"token","options":{"token":"t"}},"allow_invalid_certs":false,"readonly":false})",
       ""},
      {"Databricks", R"({"protocol":"https","host":"h","auth":{"type":"token","options":{"token":"t"}}})",
       "missing field `http_path`"},
      {"Databricks", R"({"auth":{"type":"token","options":{"token":null}}})",
       "invalid type: null, expected a string"},
      {"Databricks", R"({"auth":{"type":"Token","options":{}}})",
       "unknown variant `Token`, expected `token`"},
      {"Databricks", R"({"port":70000})", "invalid value: integer `70000`, expected u16"},
      {"Databricks",
       R"(["https","h",null,"/p",{"type":"token","options":{"token":"t"}},null,null,false,false])",
       "invalid length 9, expected struct DatabricksConfig with 10 elements"},
  });
}

// Covers the remaining kinds, mostly by leaving out one required member at a time. An empty object
// shows which member is asked for first: "https" for Rqlite under its former name, "path" for
// Kestrune, "account_id" for Cloudflare D1, "readonly" for Redis and "access_key" for S3.
TEST(Records, HttpServicesAndStores) {
  // Nothing is converted: "true" is no boolean, "6379" no port and 5 no region. Workers Analytics
  // Engine has no "database_id", so that member is skipped and the miscased "ReadOnly" leaves
  // "readonly" missing. A repeated key is an error even with an equal value, as in the R2 SQL
  // case.
  run({
      {"Rqlite", R"({"https":true,"allow_invalid_certs":false,"readonly":false})", ""},
      {"Velobase", R"({})", "missing field `https`"},
      {"Kestrune", R"({})", "missing field `path`"},
      {"Kestrune", R"({"host":"h","path":"p"})", "missing field `password`"},
      {"Cloudflare D1", R"({})", "missing field `account_id`"},
      {"Cloudflare D1", R"({"account_id":"a","api_token":"t","readonly":false})",
       "missing field `database_id`"},
      {"Workers Analytics Engine", R"({"account_id":"a","api_token":"t","database_id":"x","ReadOnly":false})",
       "missing field `readonly`"},
      {"R2 SQL", R"(["a","b","t",false])", ""},
      {"R2 SQL", R"({"account_id":"a","account_id":"a"})", "duplicate field `account_id`", std::nullopt,
       std::nullopt, kSkip},
      {"Rqlite", R"([true,null,null,null,null,false,false])",
       "invalid length 7, expected struct RqliteConfig with 8 elements"},
      {"Cloudflare Workers KV", R"({"api_token":"a","api_token":"b"})", "duplicate field `api_token`",
       std::nullopt, std::nullopt, kSkip},
      {"Redis", R"({})", "missing field `readonly`"},
      {"Redis", R"({"readonly":false})", "missing field `tls`"},
      {"Redis", R"({"readonly":"true"})", "invalid type: string \"true\", expected a boolean"},
      {"Redis", R"({"port":"6379"})", "invalid type: string \"6379\", expected u16"},
      {"Redis", R"({"username":null,"readonly":false,"tls":{"enabled":false,"insecure":false,"config":{}}})",
       ""},
      {"Redis", R"(["h",6379,null,null,false,{"enabled":false,"insecure":false,"config":{}}])",
       "invalid length 6, expected struct RedisConfig with 7 elements"},
      {"S3", R"({})", "missing field `access_key`"},
      {"S3", R"({"region":5})", "invalid type: integer `5`, expected a string"},
  });
}

// Both members are wrong and reading stops at the first one it meets, so the message depends on
// the order of the visit. The forms are called directly here, each with its own expected text,
// instead of through run().
TEST(Records, PageArgumentReportsTheBadKeyThatSortsFirst) {
  // In text the bad "port" comes first in the document; in a parsed object "host" sorts first.
  const char* options = R"({"port":"x","host":5})";
  EXPECT_EQ(testing::error_via(Via::TextTypeFirst, "ClickHouse", options),
            "invalid type: string \"x\", expected u16");
  // nlohmann::json keeps object keys sorted by default, so the order of the text is lost before
  // reading starts.
  EXPECT_EQ(testing::error_via(Via::ParsedObject, "ClickHouse", options),
            "invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace qx::settings
