// Reading the test-data description from a parsed argument: both record forms, both value forms, and the
// reader's message for each way a description can be malformed.

#include "testdata/options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "json/tree_source.h"

namespace qx::testdata {
namespace {

// The text must be well-formed JSON, since nlohmann's parse throws before the reader sees
// anything. `value` is declared before `source`, so it outlives it.
BatchInsertOptions read(std::string_view text) {
  auto value = nlohmann::json::parse(text);
  json::TreeSource source(json::Form::Parsed, value);
  return read_batch_insert_options(source);
}

// When nothing is thrown, "(read)" comes back. No expected message equals it, so a description
// accepted by mistake shows up as an ordinary mismatch.
std::string failure(std::string_view text) {
  try {
    read(text);
  } catch (const json::Error& e) {
    return e.what();
  }
  return "(read)";
}

// One column `c` holding the given value list.
std::string with_values(std::string_view values) {
  // The values are spliced in as raw JSON, so the argument must carry its own brackets, and each
  // case can put any shape there, even a malformed one.
  return R"({"entry":"t","count":1,"columns":[{"name":"c","values":)" + std::string(values) + "}]}";
}

// One description mixes the accepted forms: keys in any order, `options` before `type`, an extra
// key that is ignored, a column given as a name and list pair, and a value given as a type and
// options pair. A type may also be a map with a single key, as for RandomUuid.
TEST(BatchInsertOptions, ReadsEveryVariantInBothForms) {
  auto o = read(R"({"count":3,"entry":"people","columns":[
      {"name":"id","values":[{"type":"Default"},{"type":"Null","options":null},["Null",null],{"type":{"RandomUuid":null}}]},
      {"name":"n","values":[{"options":{"min":-9223372036854775808,"max":9223372036854775807},"type":"RandomInteger"}]},
      ["f",[["RandomFloat",{"min":7,"max":1e39}]]],
      {"name":"t","values":[{"type":"RandomText","options":{"min":0,"max":18446744073709551615,"extra":1}}]},
      {"name":"x","values":[{"type":"Custom","options":{"value":"O'Brien","raw":false}},
                            {"type":"RandomIpAddress","options":{"contain":"IPv6"}},
                            {"type":"RandomUnixTimestamp","options":{"ms":true}}, {"type":"RandomEmail"},
                            {"type":"RandomBoolean"},{"type":"RandomDate"},{"type":"RandomTime"},{"type":"RandomDatetime"}]},
      {"name":"empty","values":[]}]})");
  EXPECT_EQ(o.entry, "people");
  EXPECT_EQ(o.count, 3u);
  ASSERT_EQ(o.columns.size(), 6u);
  // The first column holds four spellings of a value without options: options left out, options
  // null, the pair form and the map form of the type.
  EXPECT_EQ(o.columns[0].values.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<Default>(o.columns[0].values[0]));
  EXPECT_TRUE(std::holds_alternative<Null>(o.columns[0].values[2]));
  EXPECT_TRUE(std::holds_alternative<RandomUuid>(o.columns[0].values[3]));
  auto n = std::get<RandomInteger>(o.columns[1].values[0]);
  // Both int64 ends must come through exactly; a detour through a double would lose the low digits
  // of the maximum.
  EXPECT_EQ(n.min, INT64_MIN);
  EXPECT_EQ(n.max, INT64_MAX);
  auto f = std::get<RandomFloat>(o.columns[2].values[0]);
  EXPECT_EQ(o.columns[2].name, "f");
  // Written as the integer 7 in the JSON, and accepted for a float field.
  EXPECT_EQ(f.min, 7.0f);
  EXPECT_TRUE(std::isinf(f.max));  // beyond f32: infinity, no error (the generator refuses it later)
  // The reader takes any length that fits the type. The limit of kMaxTextLength is applied later,
  // by split_insert_columns.
  EXPECT_EQ(std::get<RandomText>(o.columns[3].values[0]).max, UINT64_MAX);
  EXPECT_EQ(std::get<Custom>(o.columns[4].values[0]).value, "O'Brien");
  EXPECT_EQ(std::get<RandomIpAddress>(o.columns[4].values[1]).contain, IpAddressKind::V6);
  EXPECT_TRUE(std::get<RandomUnixTimestamp>(o.columns[4].values[2]).ms);
  // An empty list is kept at this stage; split_insert_columns is what drops the column.
  EXPECT_TRUE(o.columns[5].values.empty());

  // The whole record may also be an array, with its fields in the order entry, columns, count.
  auto a = read(R"(["t", [], 0])");
  EXPECT_EQ(a.entry, "t");
  EXPECT_EQ(a.count, 0u);
}

// Compares whole messages, so a change in wording, in the order of the checks or in the kind of
// error fails the test.
TEST(BatchInsertOptions, RefusalsCarryTheReadersMessage) {
  // Shared by the unknown variant case, whose message lists every accepted name in this order.
  const std::string kVariants =
      "one of `Default`, `Null`, `Custom`, `RandomInteger`, `RandomFloat`, `RandomText`, `RandomBoolean`, "
      "`RandomUuid`, `RandomEmail`, `RandomIpAddress`, `RandomDate`, `RandomTime`, `RandomDatetime`, "
      "`RandomUnixTimestamp`";
  // `input` is a complete description; most value cases build theirs with with_values, so that
  // only the value list differs.
  struct Case {
    std::string input;
    std::string message;
  };
  // The cases go from the outside in: the record, its fields, a column, a value, then the options
  // of a value. Missing fields are reported in the order entry, columns, count, so `{}` names only
  // `entry`. A number of the right kind that is out of range is an invalid value, as with a count
  // of -1, while one of the wrong kind is an invalid type, as with 1.5. Names are matched with
  // their case, so `null` and `ipv4` are unknown.
  const Case cases[] = {
      {"{}", "missing field `entry`"},
      {R"({"entry":"t"})", "missing field `columns`"},
      {R"({"entry":"t","columns":[]})", "missing field `count`"},
      {"7", "invalid type: integer `7`, expected struct BatchInsertOptions"},
      {R"(["t",[]])", "invalid length 2, expected struct BatchInsertOptions with 3 elements"},
      {R"(["t",[],0,1])", "invalid length 4, expected fewer elements in array"},
      {R"({"entry":1,"columns":[],"count":0})", "invalid type: integer `1`, expected a string"},
      {R"({"entry":"t","columns":{},"count":0})", "invalid type: map, expected a sequence"},
      {R"({"entry":"t","columns":[],"count":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"entry":"t","columns":[],"count":1.5})", "invalid type: floating point `1.5`, expected usize"},
      {R"({"entry":"t","columns":[true],"count":0})",
       "invalid type: boolean `true`, expected struct InsertColumn"},
      {R"({"entry":"t","columns":[["c"]],"count":0})",
       "invalid length 1, expected struct InsertColumn with 2 elements"},
      {with_values("[7]"), "invalid type: integer `7`, expected adjacently tagged enum InsertValue"},
      {with_values(R"([["Null"]])"), "invalid length 1, expected adjacently tagged enum InsertValue"},
      {with_values(R"([["Null",null,1]])"), "invalid length 3, expected fewer elements in array"},
      {with_values(R"([[1,null]])"), "invalid type: integer `1`, expected variant identifier"},
      {with_values(R"([{"type":1}])"), "invalid type: integer `1`, expected string or map"},
      {with_values(R"([{"type":{}}])"), "invalid value: map, expected map with a single key"},
      {with_values(R"([{"type":"null"}])"), "unknown variant `null`, expected " + kVariants},
      {with_values(R"([{"type":"Null","options":{}}])"),
       "invalid type: map, expected unit variant InsertValue::Null"},
      {with_values(R"([{"type":"RandomInteger"}])"), "missing field `options`"},
      {with_values(R"([{"options":{"min":1},"type":"RandomInteger"}])"), "missing field `max`"},
      {with_values(R"([{"type":"RandomInteger","options":[1,2]}])"),
       "invalid type: sequence, expected struct variant InsertValue::RandomInteger"},
      {with_values(R"([{"type":"RandomInteger","options":{"min":1.5,"max":2}}])"),
       "invalid type: floating point `1.5`, expected i64"},
      {with_values(R"([{"type":"RandomInteger","options":{"min":9223372036854775808,"max":2}}])"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {with_values(R"([{"type":"RandomFloat","options":{"min":"1","max":2}}])"),
       "invalid type: string \"1\", expected f32"},
      {with_values(R"([{"type":"RandomText","options":{"min":-1,"max":2}}])"),
       "invalid value: integer `-1`, expected usize"},
      {with_values(R"([{"type":"Custom","options":{"value":"x","raw":1}}])"),
       "invalid type: integer `1`, expected a boolean"},
      {with_values(R"([{"type":"RandomIpAddress","options":{"contain":"ipv4"}}])"),
       "unknown variant `ipv4`, expected one of `IPv4/IPv6`, `IPv4`, `IPv6`"},
      {with_values(R"([{"type":"RandomUnixTimestamp","options":null}])"),
       "invalid type: null, expected struct variant InsertValue::RandomUnixTimestamp"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the input is printed because the
  // messages alone do not tell the cases apart.
  for (const auto& c : cases) EXPECT_EQ(failure(c.input), c.message) << c.input;
}

}  // namespace
}  // namespace qx::testdata
