/*
 * Defines how the key-value types are read from and written to JSON. Maps, bytes and free-form
 * objects have hand-written readers and writers, variants are described by tables of tag names,
 * and structs by lists of their fields, which the shared JSON code works from. Redis command
 * results are special: when their response is already held as JSON text, that text is pasted in
 * rather than built again. The pasted forms repeat names from the tables, so the two must be kept
 * in step.
 */
#include "kv/json_forms.h"

#include "json/members.h"

namespace qx::json {
namespace {

constexpr std::string_view kExpectMap = "a map";

// Reads any JSON value as it stands (the payload of a JSON object passed through).
nlohmann::json read_any(Source& s) {
  // Arrays and objects call this function again for their contents, so nested values keep their
  // structure.
  switch (s.peek()) {
    case Shape::Null:
      s.take_null();
      return nullptr;
    case Shape::Bool:
      return s.take_bool(kExpectBool);
    case Shape::Number: {
      Number n = s.take_number("a number");
      // The number keeps its integer kind: 9007199254740993 turned into a double would come back
      // as 9007199254740992.
      if (n.kind == Number::Kind::Unsigned) return n.u;
      if (n.kind == Number::Kind::Signed) return n.i;
      return n.f;
    }
    case Shape::String:
      return s.take_string(kExpectString);
    case Shape::Array: {
      // Made an array at once, because a default json value is null and an empty list would
      // otherwise come back as null.
      nlohmann::json out = nlohmann::json::array();
      s.enter_array();
      while (s.next_element(out.empty())) out.push_back(read_any(s));
      s.leave_array(out.size());
      return out;
    }
    case Shape::Object: {
      // Made an object at once for the same reason as the array. Should a key be handed over
      // twice, the later value replaces the earlier one.
      nlohmann::json out = nlohmann::json::object();
      read_members(s, kExpectMap, [&](std::string key) { out[std::move(key)] = read_any(s); });
      return out;
    }
    default:
      // No return follows, so this relies on refuse() not coming back.
      s.refuse("any valid JSON value");
  }
}

// The caller supplies the reader for one value, so both map forms below share this loop. std::map
// sorts its keys, so a map written out again follows key order, not the order it was read in.
template <class V, class ReadValue>
std::map<std::string, V> read_map(Source& s, ReadValue read) {
  std::map<std::string, V> out;
  read_members(s, kExpectMap, [&](std::string key) { out[std::move(key)] = read(s); });
  return out;
}

// N is deduced from all three arrays, so a name added without its variant number and unit text
// does not compile. The callers pass static arrays, which last as long as the static descriptor
// made from them.
template <std::size_t N>
TaggedDesc tagged_desc(std::string_view expect, const std::string_view (&names)[N], const int (&variants)[N],
                       const std::string_view (&unit)[N]) {
  return TaggedDesc{expect, {names, variants, N}, names, unit, "value"};
}

}  // namespace

kv::Bytes Describe<kv::Bytes>::read(Source& s) {
  return read_list<std::uint8_t>(s);
}

// Bytes go out as an array of numbers, not as text: ff 0a becomes [255,10]. Widening to 64 bits
// makes it plain that a number is meant, not a character.
void Describe<kv::Bytes>::write(Writer& w, const kv::Bytes& v) {
  w.begin_array();
  for (std::uint8_t b : v) w.number(std::uint64_t{b});
  w.end_array();
}

std::map<std::string, std::string> Describe<std::map<std::string, std::string>>::read(Source& s) {
  return read_map<std::string>(s, [](Source& src) { return src.take_string(kExpectString); });
}

void Describe<std::map<std::string, std::string>>::write(Writer& w,
                                                         const std::map<std::string, std::string>& v) {
  w.begin_object();
  for (const auto& [k, value] : v) {
    w.key(k);
    w.string(value);
  }
  w.end_object();
}

// Unlike the map above, the values go through the optional string form, so an entry may be present
// without a value.
std::map<std::string, std::optional<std::string>>
Describe<std::map<std::string, std::optional<std::string>>>::read(Source& s) {
  return read_map<std::optional<std::string>>(
      s, [](Source& src) { return read_value<std::optional<std::string>>(src); });
}

void Describe<std::map<std::string, std::optional<std::string>>>::write(
    Writer& w, const std::map<std::string, std::optional<std::string>>& v) {
  w.begin_object();
  for (const auto& [k, value] : v) {
    w.key(k);
    // An entry without a value still has its key written; the optional's own form decides what
    // stands for the missing value.
    write_value(w, value);
  }
  w.end_object();
}

kv::JsonObject Describe<kv::JsonObject>::read(Source& s) {
  // read_any would take any shape, so the outermost one is checked here. Values inside the object
  // may have any shape.
  if (s.peek() != Shape::Object) s.refuse(kExpectMap);
  return kv::JsonObject{read_any(s)};
}

void Describe<kv::JsonObject>::write(Writer& w, const kv::JsonObject& v) {
  // dump() without arguments gives compact text, which is put into the output as it is. It throws
  // when a string inside is not valid UTF-8.
  w.raw(v.value.dump());
}

// ---- Tagged forms: {"type":name,"value":payload} ----

const TaggedDesc& Describe<kv::Key>::tagged() {
  // The three arrays are matched by position: "bytes" stands second and so pairs with variant 1.
  // The names are part of the JSON form, so renaming one changes what is read and written.
  static constexpr std::string_view kNames[] = {"string", "bytes"};
  static constexpr int kVariants[] = {0, 1};
  static constexpr std::string_view kUnit[] = {"", ""};
  // Built on the first call and shared by later ones, which makes returning a reference valid.
  static const TaggedDesc d = tagged_desc("adjacently tagged enum Key", kNames, kVariants, kUnit);
  return d;
}

const TaggedDesc& Describe<kv::Cursor>::tagged() {
  // The two cursor forms a store may take; one that gets the wrong form can report it with
  // KvError::cursor_mismatch.
  static constexpr std::string_view kNames[] = {"number", "string"};
  static constexpr int kVariants[] = {0, 1};
  static constexpr std::string_view kUnit[] = {"", ""};
  static const TaggedDesc d = tagged_desc("adjacently tagged enum Cursor", kNames, kVariants, kUnit);
  return d;
}

const TaggedDesc& Describe<kv::RedisValue>::tagged() {
  // Order matters here: the numbers below run from 0 to 6 along these names, so moving a name
  // without its number would tag values as another type.
  static constexpr std::string_view kNames[] = {"string", "list", "set", "zset", "hash", "stream", "json"};
  static constexpr int kVariants[] = {0, 1, 2, 3, 4, 5, 6};
  static constexpr std::string_view kUnit[] = {"", "", "", "", "", "", ""};
  static const TaggedDesc d = tagged_desc("adjacently tagged enum RedisValue", kNames, kVariants, kUnit);
  return d;
}

const TaggedDesc& Describe<kv::GenericValue>::tagged() {
  static constexpr std::string_view kNames[] = {"string", "bytes", "redis"};
  static constexpr int kVariants[] = {0, 1, 2};
  static constexpr std::string_view kUnit[] = {"", "", ""};
  static const TaggedDesc d = tagged_desc("adjacently tagged enum GenericValue", kNames, kVariants, kUnit);
  return d;
}

const TaggedDesc& Describe<kv::InputValue>::tagged() {
  // Tagged forms nest: the console line `set k hi` makes a "generic" input whose payload is itself
  // a tagged "string" holding hi.
  static constexpr std::string_view kNames[] = {"generic", "path"};
  static constexpr int kVariants[] = {0, 1};
  static constexpr std::string_view kUnit[] = {"", ""};
  static const TaggedDesc d = tagged_desc("adjacently tagged enum InputValue", kNames, kVariants, kUnit);
  return d;
}

const TaggedDesc& Describe<kv::RedisResponse>::tagged() {
  static constexpr std::string_view kNames[] = {"string", "list", "map"};
  static constexpr int kVariants[] = {0, 1, 2};
  static constexpr std::string_view kUnit[] = {"", "", ""};
  static const TaggedDesc d = tagged_desc("adjacently tagged enum RedisResponse", kNames, kVariants, kUnit);
  return d;
}

const TaggedDesc& Describe<kv::RunCommandResult>::tagged() {
  // run_command_json writes "redisresponse" by hand, so a change of that name must be made there
  // too.
  static constexpr std::string_view kNames[] = {"keys", "get", "redisresponse", "done"};
  static constexpr int kVariants[] = {0, 1, 2, 3};
  // Done has no payload, which is why it alone has a text in this array.
  static constexpr std::string_view kUnit[] = {"", "", "", "unit variant RunCommandResult::Done"};
  static const TaggedDesc d =
      tagged_desc("adjacently tagged enum RunCommandResult", kNames, kVariants, kUnit);
  return d;
}

// ---- Records ----

const RecordDesc<kv::NameSpace>& Describe<kv::NameSpace>::record() {
  using R = kv::NameSpace;
  using F = Fields<R>;
  // The element count in the second text is written by hand and must follow the field list. A
  // namespace needs its id, while the title may be missing.
  static const RecordDesc<R> d{"struct NameSpace",
                               "struct NameSpace with 2 elements",
                               {F::required<&R::id>("id"), F::optional<&R::title>("title")}};
  return d;
}

const RecordDesc<kv::KeysPage>& Describe<kv::KeysPage>::record() {
  using R = kv::KeysPage;
  using F = Fields<R>;
  // The cursor is optional because the last page has none; filter_search_keys uses the same sign
  // to decide on its "..." line.
  static const RecordDesc<R> d{"struct KeysPage",
                               "struct KeysPage with 2 elements",
                               {F::required<&R::keys>("keys"), F::optional<&R::cursor>("cursor")}};
  return d;
}

const RecordDesc<kv::RedisEntry>& Describe<kv::RedisEntry>::record() {
  using R = kv::RedisEntry;
  using F = Fields<R>;
  static const RecordDesc<R> d{"struct RedisEntry",
                               "struct RedisEntry with 2 elements",
                               {F::required<&R::key>("key"), F::required<&R::value>("value")}};
  return d;
}

const RecordDesc<kv::RedisZsetEntry>& Describe<kv::RedisZsetEntry>::record() {
  using R = kv::RedisZsetEntry;
  using F = Fields<R>;
  static const RecordDesc<R> d{"struct RedisZsetEntry",
                               "struct RedisZsetEntry with 2 elements",
                               {F::required<&R::key>("key"), F::required<&R::score>("score")}};
  return d;
}

const RecordDesc<kv::RedisStream>& Describe<kv::RedisStream>::record() {
  using R = kv::RedisStream;
  using F = Fields<R>;
  static const RecordDesc<R> d{"struct RedisStream",
                               "struct RedisStream with 2 elements",
                               {F::required<&R::id>("id"), F::required<&R::fields>("fields")}};
  return d;
}

const RecordDesc<kv::RedisData>& Describe<kv::RedisData>::record() {
  using R = kv::RedisData;
  using F = Fields<R>;
  // The type and memory usage must be there, while the time to live and the digest may be absent.
  static const RecordDesc<R> d{
      "struct RedisData",
      "struct RedisData with 4 elements",
      {F::optional<&R::ttl>("ttl"), F::required<&R::type>("type"),
       F::required<&R::memory_usage>("memory_usage"), F::optional<&R::digest>("digest")}};
  return d;
}

const RecordDesc<kv::S3Data>& Describe<kv::S3Data>::record() {
  using R = kv::S3Data;
  using F = Fields<R>;
  // The length and content type may be unknown, but metadata and raw are required fields.
  static const RecordDesc<R> d{
      "struct S3Data",
      "struct S3Data with 4 elements",
      {F::optional<&R::content_length>("content_length"), F::optional<&R::content_type>("content_type"),
       F::required<&R::metadata>("metadata"), F::required<&R::raw>("raw")}};
  return d;
}

const RecordDesc<kv::CloudflareData>& Describe<kv::CloudflareData>::record() {
  using R = kv::CloudflareData;
  using F = Fields<R>;
  // Both fields are optional, so a value with neither can still be described.
  static const RecordDesc<R> d{
      "struct CloudflareData",
      "struct CloudflareData with 2 elements",
      {F::optional<&R::expiration>("expiration"), F::optional<&R::metadata>("metadata")}};
  return d;
}

const RecordDesc<kv::KvInput>& Describe<kv::KvInput>::record() {
  using R = kv::KvInput;
  using F = Fields<R>;
  // A value is required on the way in, whereas KvOutput below may lack one. The three
  // store-specific parts are optional in both.
  static const RecordDesc<R> d{"struct KvInput",
                               "struct KvInput with 4 elements",
                               {F::required<&R::value>("value"), F::optional<&R::cloudflare>("cloudflare"),
                                F::optional<&R::redis>("redis"), F::optional<&R::s3>("s3")}};
  return d;
}

const RecordDesc<kv::KvOutput>& Describe<kv::KvOutput>::record() {
  using R = kv::KvOutput;
  using F = Fields<R>;
  static const RecordDesc<R> d{"struct KvOutput",
                               "struct KvOutput with 4 elements",
                               {F::optional<&R::value>("value"), F::optional<&R::cloudflare>("cloudflare"),
                                F::optional<&R::redis>("redis"), F::optional<&R::s3>("s3")}};
  return d;
}

const RecordDesc<kv::GetResult>& Describe<kv::GetResult>::record() {
  using R = kv::GetResult;
  using F = Fields<R>;
  static const RecordDesc<R> d{"struct GetResult",
                               "struct GetResult with 2 elements",
                               {F::required<&R::key>("key"), F::required<&R::output>("output")}};
  return d;
}

const RecordDesc<kv::RedisCommandResult>& Describe<kv::RedisCommandResult>::record() {
  using R = kv::RedisCommandResult;
  using F = Fields<R>;
  // `written` is not listed, so it is not a JSON field of its own; write() below uses it in place
  // of `response`.
  static const RecordDesc<R> d{"struct RedisCommandResult",
                               "struct RedisCommandResult with 2 elements",
                               {F::required<&R::response>("response"), F::required<&R::reply>("reply")}};
  return d;
}

kv::RedisCommandResult Describe<kv::RedisCommandResult>::read(Source& s) {
  // As the record does not know `written`, a result read from JSON is written again from its
  // response.
  return read_record(s, record());
}

void Describe<kv::RedisCommandResult>::write(Writer& w, const kv::RedisCommandResult& v) {
  // No ready text is held, so the response is written field by field from the record.
  if (v.written.empty()) {
    write_record(w, v, record());
    return;
  }
  w.begin_object();
  w.key("response");
  // `written` must already be one complete JSON value, since it goes in unescaped. The keys around
  // it are the same, and in the same order, as in the record.
  w.raw(v.written);
  w.key("reply");
  w.number(v.reply);
  w.end_object();
}

}  // namespace qx::json

namespace qx::kv {

// Gives the JSON of a result and may take its text away, so the result should not be used
// afterwards.
std::string run_command_json(RunCommandResult&& result) {
  auto* redis = std::get_if<RedisCommandResult>(&result.value);
  // Other kinds of result, and Redis ones without ready text, go through the tables above.
  if (!redis || redis->written.empty()) return to_json(result);
  std::string out = std::move(redis->written);
  // Wraps the moved text in place instead of copying it through a writer. With `written` as [1]
  // and reply 7 the outcome is {"type":"redisresponse","value":{"response":[1],"reply":7}}.
  out.insert(0, R"({"type":"redisresponse","value":{"response":)");
  out += R"(,"reply":)";
  out += std::to_string(redis->reply);
  // Closes the value object and then the tagged object around it.
  out += "}}";
  return out;
}

std::string namespaces_json(const std::vector<NameSpace>& list) {
  std::string out;
  // The writer appends to `out`, so the string is complete once write_list has returned.
  json::Writer w(out);
  json::write_list(w, list);
  return out;
}

}  // namespace qx::kv
