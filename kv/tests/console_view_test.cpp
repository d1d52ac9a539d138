/*
 * Checks the two forms in which the console shows a Redis reply, a JSON view and an indented debug
 * text. The first tests build RawValue trees by hand and pin the output. The next starts from wire
 * bytes: it parses them whole into a tree, also stores them as WireBytes appended in several
 * sizes, and requires both routes to give the same view, text or error. The last follows which
 * replies KeptReplies still finds as newer ones are kept.
 */
#include "kv/redis/console_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "kv/error.h"
#include "kv/json_forms.h"
#include "kv/redis/kept_replies.h"

namespace qx::kv::redis {
namespace {

using K = RawValue::Kind;

// Fields other than the kind keep their defaults, so a test that sets some of them gets a value
// that is empty in the rest.
RawValue make(K kind) {
  RawValue v;
  v.kind = kind;
  return v;
}
RawValue integer(std::int64_t n) {
  auto v = make(K::Int);
  v.integer = n;
  return v;
}
RawValue text(std::string t) {
  auto v = make(K::String);
  v.text = std::move(t);
  return v;
}
RawValue dbl(double d) {
  auto v = make(K::Double);
  v.number = d;
  return v;
}
RawValue list(std::vector<RawValue> items, K kind = K::List) {
  auto v = make(kind);
  v.items = std::move(items);
  return v;
}
RawValue map(std::vector<std::pair<RawValue, RawValue>> pairs) {
  auto v = make(K::Map);
  v.pairs = std::move(pairs);
  return v;
}

std::string view(const RawValue& v) {
  return to_json(response_view(v));
}
std::string view_error(const RawValue& v) {
  try {
    response_view(v);
  } catch (const KvError& e) {
    return e.what();
  }
  return "no error";
}

TEST(RedisConsoleView, PlainViews) {
  // The attribute gets an item but no pairs and the push a text but no items, so the missing half
  // of each shows as its placeholder.
  auto attribute = make(K::Attribute);
  attribute.items.push_back(text("d"));
  auto push = make(K::Push);
  push.text = "message";
  auto verbatim = make(K::VerbatimString);
  verbatim.format = "txt";
  verbatim.text = "hi";
  // A list inside a list is spread into it, while a list as a map's value is joined by newlines:
  // "a" and "b" under "k" become "a\nb". Doubles are written without an exponent, 1e21 with all
  // its digits.
  const std::pair<RawValue, std::string> cases[] = {
      {make(K::Nil), R"j({"type":"string","value":"(NIL)"})j"},
      {integer(-5), R"j({"type":"string","value":"-5"})j"},
      {dbl(1.0), R"j({"type":"string","value":"1"})j"},
      {dbl(1e21), R"j({"type":"string","value":"1000000000000000000000"})j"},
      {dbl(-0.00012), R"j({"type":"string","value":"-0.00012"})j"},
      {list({}), R"j({"type":"string","value":"(EMPTY ARRAY)"})j"},
      {list({}, K::Set), R"j({"type":"string","value":"(EMPTY SET)"})j"},
      {map({}), R"j({"type":"string","value":"(EMPTY MAP)"})j"},
      {list({list({text("a"), text("b")}), text("c")}), R"j({"type":"list","value":["a","b","c"]})j"},
      {list({map({{text("k"), integer(1)}}), map({{text("j"), integer(2)}})}),
       R"j({"type":"list","value":["k","1","j","2"]})j"},
      {map({{text("k"), list({text("a"), text("b")})}}),
       R"j({"type":"map","value":[{"key":"k","value":"a\nb"}]})j"},
      {list({integer(1), text("x")}, K::Set), R"j({"type":"list","value":["1","x"]})j"},
      {push, R"j({"type":"list","value":["message","(EMPTY PUSH)"]})j"},
      {attribute,
       R"j({"type":"map","value":[{"key":"d","value":""},{"key":"(EMPTY ATTRIBUTES)","value":""}]})j"},
      {verbatim, R"j({"type":"list","value":["txt","hi"]})j"},
  };
  for (const auto& [value, json] : cases) EXPECT_EQ(view(value), json) << json;
  // Nil alone has a view, "(NIL)", but as an element of a list it is refused.
  EXPECT_EQ(view_error(list({text("a"), make(K::Nil)})), "Error: ERROR: Invalid subtype: \nNil");
  // rfind with position 0 tests the start alone, since the message goes on with a dump of the
  // value. A list is refused as a map's key though it is accepted as a map's value.
  EXPECT_EQ(
      view_error(map({{list({text("a")}), text("b")}})).rfind("Error: ERROR: Invalid subtype: \nList(", 0),
      0u);
  EXPECT_EQ(view_error(list({list({text("a")})}, K::Set)).rfind("Error: ERROR: Invalid subtype: \n", 0), 0u);
}

TEST(RedisConsoleView, DebugText) {
  auto verbatim = make(K::VerbatimString);
  verbatim.format = "txt";
  verbatim.text = "hi";
  // The expected string is a raw literal, so its backslashes are part of the output: U+0001, the
  // combining U+0301 and the private-use U+E000 come out as escapes, while é stays as it is.
  const std::pair<RawValue, std::string> cases[] = {
      {make(K::Ok), "Ok"},
      {integer(5), "Int(5)"},
      {dbl(1.0), "Double(1.0)"},
      {dbl(2.5), "Double(2.5)"},
      {text("a\"'\\\t\x01\xcc\x81\xee\x80\x80\xc3\xa9"), R"j(String("a\"\'\\\t\u{1}\u{301}\u{e000}é"))j"},
      {list({}), "List([])"},
      {list({integer(1), text("a")}), "List([\n    /*[0]*/ Int(1),\n    /*[1]*/ String(\"a\"),\n])"},
      {list({list({integer(1)})}), "List([\n    /*[0]*/ List([\n        /*[0]*/ Int(1),\n    ]),\n])"},
      {map({{text("k"), integer(1)}}),
       "Map([\n    /*[0]*/ (\n        String(\"k\"),\n        Int(1),\n    ),\n])"},
      {verbatim, "VerbatimString(\n    format: \"txt\",\n    text: \"hi\",\n)"},
  };
  for (const auto& [value, debug] : cases) EXPECT_EQ(raw_value_debug_text(value), debug);
  // Too deep a tree gives a message in place of the text, not an exception.
  RawValue deep = integer(1);
  for (int i = 0; i < 200; ++i) deep = list({deep});
  EXPECT_EQ(raw_value_debug_text(deep), "Failed to serialize RawValue: ExceededRecursionLimit");
}

// A reply held as bytes, in pieces of at most `piece` bytes as they may arrive.
WireBytes wire_of(const std::string& bytes, std::size_t piece) {
  WireBytes wire;
  // A piece must be at least 1, or the loop would not advance; substr shortens the last one to
  // what is left.
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    wire.append(std::string_view(bytes).substr(at, piece));
  return wire;
}

std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const KvError& e) {
    return e.what();
  }
  return "no error";
}

std::string text_of(const ByteBuffer& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Two texts compared by their first difference, so that a failing megabyte-long one is not printed whole.
testing::AssertionResult same_text(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  // The four-iterator form stops at the end of the shorter text, so when one text is the start of
  // the other, `at` is the shorter length.
  const std::size_t at = static_cast<std::size_t>(
      std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin());
  // The type is unsigned, so at - 40 would wrap near the start. A difference at byte 100 prints
  // bytes 60 to 139, one at byte 10 prints from 0.
  const std::size_t from = at > 40 ? at - 40 : 0;
  return testing::AssertionFailure() << "they differ at byte " << at << " (" << got.size()
                                     << " bytes against " << want.size() << "): \"" << got.substr(from, 80)
                                     << "\" against \"" << want.substr(from, 80) << "\"";
}

// A list or set read again from its bytes, item by item, shows and prints as the whole tree of it does.
TEST(ConsoleView, AListReadFromItsBytesItemByItemMatchesTheWholeReply) {
  std::string deep = ":1\r\n";
  for (int i = 0; i < 200; ++i) deep = "*1\r\n" + deep;
  const std::string cases[] = {
      "*2\r\n$1\r\na\r\n:2\r\n",
      "~2\r\n$3\r\nx\"y\r\n,2.5\r\n",
      "*3\r\n:1\r\n*2\r\n$1\r\na\r\n#t\r\n$2\r\n\xff\n\r\n",     // nested, a bad UTF-8 byte
      "*2\r\n%1\r\n$1\r\nk\r\n:1\r\n(12345678901234567890\r\n",  // a map inside
      "*2\r\n$1\r\na\r\n$-1\r\n",                                // a nil item: no view
      "~1\r\n*1\r\n:1\r\n",                                      // a set of lists: no view
      "*1\r\n" + deep,                                           // past the printer's budget
      // Past one piece of the held bytes (1 MiB): the elements after the first piece, the last among them.
      "*4\r\n$1048576\r\n" + std::string(1 << 20, 'x') + "\r\n$1048576\r\n" + std::string(1 << 20, 'y') +
          "\r\n:5\r\n$3\r\nend\r\n",
  };
  for (const std::string& bytes : cases) {
    // Names the case in a failure without printing megabytes.
    const std::string head = bytes.substr(0, 64);
    RespReader reader;
    reader.feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    const RawValue whole = to_raw_value(*reader.next());
    // Pieces of 1 and 5 bytes cut through lengths, line ends and values; what is shown must not
    // depend on where the cuts fall.
    for (std::size_t piece : {std::size_t{1}, std::size_t{5}, bytes.size()}) {
      const WireBytes wire = wire_of(bytes, piece);
      // The number of held pieces follows from the size alone, not from the appends: the last case
      // has 2,097,193 bytes, so 1 + 2097192 / 1048576 = 3.
      ASSERT_EQ(wire.pieces().size(), 1 + (bytes.size() - 1) / (1 << 20)) << bytes.size();
      ASSERT_TRUE(is_long_list(wire)) << head;
      EXPECT_TRUE(same_text(text_of(raw_reply_text(wire)), raw_value_debug_text(whole))) << head;
      std::string view;
      const std::string failure = error_text([&] { view = written_list_view(wire); });
      // Views are compared where one was written; a reply refused from its bytes must be refused
      // from its tree too, with the same text.
      if (failure == "no error") {
        EXPECT_TRUE(same_text(view, to_json(response_view(whole)))) << head;
      } else {
        EXPECT_EQ(failure, error_text([&] { response_view(whole); })) << head;
      }
    }
  }
  // An empty list, or none, is shown as a whole reply is.
  for (const char* bytes : {"*0\r\n", "~0\r\n", "*-1\r\n", ":1\r\n"}) {
    EXPECT_FALSE(is_long_list(wire_of(bytes, 64))) << bytes;
  }
  EXPECT_EQ(text_of(raw_reply_text(wire_of("*0\r\n", 1))), "List([])");
}

// The latest reply is kept whatever its size, so a reply past the whole allowance still has its raw form; the
// older ones go as the allowance or the count is passed.
TEST(ConsoleView, KeptRepliesHoldTheLatestWhateverItsSize) {
  KeptReplies kept;
  const std::uint64_t small = kept.keep(wire_of("+a\r\n", 64));
  // The payload alone fills the allowance; its header and line ends take the reply past it.
  const std::string huge = "$" + std::to_string(KeptReplies::kKeptBytes) + "\r\n" +
                           std::string(KeptReplies::kKeptBytes, 'x') + "\r\n";
  const std::uint64_t big = kept.keep(wire_of(huge, huge.size()));
  ASSERT_NE(kept.find(big), nullptr) << "a reply over the allowance lost its raw form";
  EXPECT_EQ(kept.find(big)->size(), huge.size());
  EXPECT_EQ(kept.find(small), nullptr);
  const std::uint64_t next = kept.keep(wire_of("+b\r\n", 64));
  // No longer the latest, the large reply loses its exemption and goes.
  EXPECT_EQ(kept.find(big), nullptr);
  std::uint64_t last = next;
  for (std::size_t i = 0; i < KeptReplies::kKeptReplies; ++i) last = kept.keep(wire_of(":1\r\n", 64));
  EXPECT_EQ(kept.find(next), nullptr);
  // Counts on ids that rise by one: with a limit of 3 and `next` at 10, `last` is 13, replies 11
  // to 13 are held, and 13 - 3 + 1 = 11 is the oldest of them.
  EXPECT_NE(kept.find(last - KeptReplies::kKeptReplies + 1), nullptr);
}

}  // namespace
}  // namespace qx::kv::redis
