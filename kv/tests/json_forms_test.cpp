/*
 * Fixes the JSON that the kv types are read from and written as, down to key order, nulls and the
 * wording of errors. Reading mostly goes through parsed, which builds a tree and hands it to
 * read_value as a TreeSource; from_json_text is the way in from plain text. Writing goes through
 * to_json, with run_command_json and namespaces_json for whole answers.
 */
#include "kv/json_forms.h"

#include <gtest/gtest.h>

#include <string>

#include "json/tree_source.h"

namespace qx::kv {
namespace {

// Reads as the commands do: from the parsed argument value.
template <class T>
T parsed(std::string_view text) {
  // Text that is not JSON at all throws here, from nlohmann, before read_value is reached, so the
  // error rows below are well-formed JSON of the wrong shape.
  auto value = nlohmann::json::parse(text);
  json::TreeSource source(json::Form::Parsed, value);
  return json::read_value<T>(source);
}

template <class T>
std::string parse_error(std::string_view text) {
  try {
    parsed<T>(text);
  } catch (const json::Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(KvJsonForms, KeysReadFromEitherKeyOrderOrTheArrayForm) {
  const Key a = Key::text("a");
  // The value comes before the type that says how to read it, so the reader cannot depend on the
  // order of the two.
  EXPECT_EQ(parsed<Key>(R"({"value":"a","type":"string"})"), a);
  // A key the record does not know is skipped, not refused.
  EXPECT_EQ(parsed<Key>(R"({"type":"string","value":"a","extra":1})"), a);
  // The array form goes by position, type then value.
  EXPECT_EQ(parsed<Key>(R"(["string","a"])"), a);
  EXPECT_EQ(from_json_text<Key>(R"({"value":"0xff","type":"bytes"})"), Key::hex("0xff"));
  EXPECT_EQ(to_json(Key::hex("0xff")), R"({"type":"bytes","value":"0xff"})");
}

TEST(KvJsonForms, ReadingErrorsNameTheRecordAndTheAcceptedNames) {
  // A number out of range is an invalid value, one of the wrong kind an invalid type: 256 and -1
  // do not fit a u8, while 1.5 is no integer. A null redis is accepted, so the first KvInput row
  // fails on its missing value alone. The array form of KvInput needs four elements: one is too
  // few, five too many.
  const std::pair<std::string, std::string> cases[] = {
      {parse_error<Key>(R"({"type":"text","value":"a"})"),
       "unknown variant `text`, expected `string` or `bytes`"},
      {parse_error<Key>(R"({"type":"string"})"), "missing field `value`"},
      {parse_error<Key>("5"), "invalid type: integer `5`, expected adjacently tagged enum Key"},
      {parse_error<GenericValue>(R"({"type":"x","value":1})"),
       "unknown variant `x`, expected one of `string`, `bytes`, `redis`"},
      {parse_error<GenericValue>(R"({"type":"bytes","value":[256]})"),
       "invalid value: integer `256`, expected u8"},
      {parse_error<GenericValue>(R"({"type":"bytes","value":[-1]})"),
       "invalid value: integer `-1`, expected u8"},
      {parse_error<GenericValue>(R"({"type":"bytes","value":[1.5]})"),
       "invalid type: floating point `1.5`, expected u8"},
      {parse_error<Cursor>(R"({"type":"number","value":-3})"), "invalid value: integer `-3`, expected u64"},
      {parse_error<KvInput>(R"({"redis":null})"), "missing field `value`"},
      {parse_error<KvInput>(R"([{"type":"path","value":"/x"}])"),
       "invalid length 1, expected struct KvInput with 4 elements"},
      {parse_error<KvInput>(R"([{"type":"path","value":"/x"},null,null,null,null])"),
       "invalid length 5, expected fewer elements in array"},
      {parse_error<KvInput>(R"({"value":{"type":"path","value":"/x"},"redis":{"type":"hash"}})"),
       "missing field `memory_usage`"},
      {parse_error<KvInput>(R"({"value":{"type":"file","value":"/x"}})"),
       "unknown variant `file`, expected `generic` or `path`"},
      {parse_error<RedisValue>(R"({"type":"zset","value":[{"key":"m"}]})"), "missing field `score`"},
      {parse_error<CloudflareData>(R"({"metadata":[1]})"), "invalid type: sequence, expected a map"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(KvJsonForms, ValuesRoundTripInTheirWrittenForm) {
  // The repeated field "a" in the stream must come back twice, so the fields are pairs in order,
  // not a map.
  const std::string forms[] = {
      R"({"type":"string","value":"h\u00e9\n"})",
      R"({"type":"bytes","value":[]})",
      R"({"type":"bytes","value":[0,104,255]})",
      R"({"type":"redis","value":{"type":"list","value":["a","b"]}})",
      R"({"type":"redis","value":{"type":"set","value":[]}})",
      R"({"type":"redis","value":{"type":"zset","value":[{"key":"m","score":"1.5"}]}})",
      R"({"type":"redis","value":{"type":"hash","value":[{"key":"f","value":"v"}]}})",
      R"({"type":"redis","value":{"type":"stream","value":[{"id":"1-0","fields":[{"key":"a","value":"1"},{"key":"a","value":"2"}]}]}})",
      R"({"type":"redis","value":{"type":"json","value":"{\"a\":1}"}})",
  };
  for (const auto& text : forms) {
    const auto value = parsed<GenericValue>(text);
    EXPECT_EQ(parsed<GenericValue>(to_json(value)), value) << text;
  }
  EXPECT_EQ(to_json(parsed<GenericValue>(R"({"value":[104,105],"type":"bytes"})")),
            R"({"type":"bytes","value":[104,105]})");
}

TEST(KvJsonForms, KeyInformationIsWrittenWithEveryKeyAndNullForWhatIsAbsent) {
  KvOutput bare;
  EXPECT_EQ(to_json(bare), R"({"value":null,"cloudflare":null,"redis":null,"s3":null})");

  KvOutput redis{GenericValue{std::string("v")}, std::nullopt, RedisData{std::nullopt, "string", 56, "0fa1"},
                 std::nullopt};
  EXPECT_EQ(to_json(redis),
            R"({"value":{"type":"string","value":"v"},"cloudflare":null,)"
            R"("redis":{"ttl":null,"type":"string","memory_usage":56,"digest":"0fa1"},"s3":null})");

  // ETag is given first but written after Accept-Ranges: the names come out in ascending order,
  // and a header without a value as null.
  S3Data s3{12, "text/plain", {{"owner", "me"}}, {{"ETag", "\"x\""}, {"Accept-Ranges", std::nullopt}}};
  EXPECT_EQ(to_json(s3), R"({"content_length":12,"content_type":"text/plain","metadata":{"owner":"me"},)"
                         R"("raw":{"Accept-Ranges":null,"ETag":"\"x\""}})");

  // Metadata is passed through as an object, its names in ascending order.
  auto cf = parsed<CloudflareData>(R"({"metadata":{"z":[1,{"b":null}],"a":-2.5},"expiration":1700000000})");
  EXPECT_EQ(to_json(cf), R"({"expiration":1700000000,"metadata":{"a":-2.5,"z":[1,{"b":null}]}})");
  // Absent on reading, both keys are still written, as null.
  EXPECT_EQ(to_json(parsed<CloudflareData>("{}")), R"({"expiration":null,"metadata":null})");
}

TEST(KvJsonForms, KvInputHasNoKeyInformationUnlessGiven) {
  auto only = parsed<KvInput>(R"({"value":{"type":"generic","value":{"type":"string","value":"x"}}})");
  EXPECT_FALSE(only.cloudflare || only.redis || only.s3);
  // Elements go by position: value, cloudflare, redis, s3. The redis record carries no digest, and
  // reading accepts that.
  auto array = parsed<KvInput>(
      R"([{"type":"path","value":"/tmp/f"},null,{"ttl":60,"type":"string","memory_usage":0},null])");
  EXPECT_EQ(std::get<InputValue::Path>(array.value.value), "/tmp/f");
  // Ends the test before the next line would read an empty optional.
  ASSERT_TRUE(array.redis);
  EXPECT_EQ(array.redis->ttl, 60);
}

TEST(KvJsonForms, CommandResultsAndPages) {
  // Done carries nothing, so "value" is left out, not written as null.
  EXPECT_EQ(to_json(RunCommandResult{Done{}}), R"({"type":"done"})");
  // The "..." marker of a further page travels as an ordinary entry.
  EXPECT_EQ(to_json(RunCommandResult{std::vector<std::string>{"a", "..."}}),
            R"({"type":"keys","value":["a","..."]})");
  RunCommandResult get{GetResult{Key::text("k"), KvOutput{}}};
  EXPECT_EQ(to_json(get), R"({"type":"get","value":{"key":{"type":"string","value":"k"},)"
                          R"("output":{"value":null,"cloudflare":null,"redis":null,"s3":null}}})");
  RunCommandResult redis{RedisCommandResult{RedisResponse{std::vector<RedisEntry>{{"a", "1"}}}, 3, {}}};
  EXPECT_EQ(to_json(redis), R"({"type":"redisresponse","value":{"response":{"type":"map","value":)"
                            R"([{"key":"a","value":"1"}]},"reply":3}})");
  // A long list's view comes written: moved into the reply, written the same either way.
  RunCommandResult written{RedisCommandResult{{}, 4, R"({"type":"list","value":["x"]})"}};
  const std::string written_form =
      R"({"type":"redisresponse","value":{"response":{"type":"list","value":["x"]},"reply":4}})";
  EXPECT_EQ(to_json(written), written_form);
  // Comes after to_json, since it takes the result by move and the written view may be gone from
  // it afterwards.
  EXPECT_EQ(run_command_json(std::move(written)), written_form);
  // The cursor is tagged by what it holds, here an unsigned integer as "number"; a page without
  // one writes null.
  EXPECT_EQ(to_json(KeysPage{{Key::text("a")}, Cursor{std::uint64_t{17}}}),
            R"({"keys":[{"type":"string","value":"a"}],"cursor":{"type":"number","value":17}})");
  EXPECT_EQ(to_json(KeysPage{}), R"({"keys":[],"cursor":null})");
  // A namespace without a title keeps the key, as null.
  EXPECT_EQ(namespaces_json({{"0", std::nullopt}, {"b", "Bucket"}}),
            R"([{"id":"0","title":null},{"id":"b","title":"Bucket"}])");
}

}  // namespace
}  // namespace qx::kv
