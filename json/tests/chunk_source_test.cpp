// A text pulled piece by piece reads exactly as the whole text: the same values, the same errors at the
// same positions, whatever the split.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "json/record.h"
#include "json/testing/pieces.h"
#include "json/text_source.h"
#include "testing/same_bytes.h"

namespace qx::json {
namespace {

struct Pair {
  std::string name;
  bool flag = false;
};

}  // namespace

template <>
struct Describe<Pair> {
  static const RecordDesc<Pair>& record() {
    using F = Fields<Pair>;
    static const RecordDesc<Pair> d{"struct Pair",
                                    "struct Pair with 2 elements",
                                    {F::required<&Pair::name>("name"), F::defaulted<&Pair::flag>("flag")}};
    return d;
  }
};

namespace {

using qx::json::testing::Pieces;
using qx::test_support::same_bytes;

// Every value walked through the pull interface, written out; or the error text.
std::string walk(Source& s) {
  switch (s.peek()) {
    case Shape::Null:
      s.take_null();
      return "null";
    case Shape::Bool:
      return s.take_bool("bool") ? "true" : "false";
    case Shape::Number:
      return s.take_number("number").describe();
    case Shape::String: {
      std::string keep;
      return describe_string(take_string_view(s, "string", keep));
    }
    case Shape::Array: {
      std::string out = "[";
      s.enter_array();
      std::size_t n = 0;
      while (s.next_element(n == 0)) out += (n++ ? "," : "") + walk(s);
      s.leave_array(n);
      return out + "]";
    }
    default: {
      std::string out = "{";
      s.enter_object();
      std::string_view key;
      bool first = true;
      while (s.next_key(first, key)) {
        const std::string k(key);
        out += (first ? "" : ",") + describe_string(k) + ":" + walk(s);
        first = false;
      }
      s.leave_object();
      return out + "}";
    }
  }
}

template <class Read>
std::string outcome(Source& s, Read read) {
  try {
    std::string out = read(s);
    static_cast<TextSource&>(s).finish();
    return out;
  } catch (const Error& e) {
    return std::string("error: ") + e.what();
  }
}

std::string walked(Source& s) {
  return walk(s);
}
std::string skipped(Source& s) {
  s.skip();
  return "skipped";
}
std::string buffered(Source& s) {
  return walk(*s.buffer());
}
std::string pair(Source& s) {
  Pair p = read_value<Pair>(s);
  return p.name + (p.flag ? "+" : "-");
}

TEST(ChunkSource, ReadsAndFailsAsTheWholeTextWhateverTheSplit) {
  const char* inputs[] = {
      R"({"a":[1,{"b":null}],"c":"\u00e9x\ud83d\ude00","d":-12.5e3,"e":true,"f":false} )",
      "[1,]",
      "[,1]",
      "[1,,2]",
      "[[1],[],[2,3]]",
      R"({"a":1,})",
      R"({"a" 1})",
      "[1 2]",
      "{1:2}",
      "[1,2",
      "\"abc",
      "\"a\tb\"",
      R"("\ud800")",
      R"("\ud800\u0041")",
      R"("\udc00")",
      R"("\u12g4")",
      "-",
      "1.",
      "1.e3",
      "18446744073709551616",
      "-9223372036854775808",
      "1e400",
      // Numbers read in one pass where whole in a piece, and by the careful reader where cut: the same
      // values.
      "[0,7,-7,0.1,0.5,4.35,-2.5e-3,1E+2,12345.6789e-3,0.30000000000000004,1e22,1e23,1e-22,7e-23,-0.0,"
      "9007199254740993,9007199254740993.0,900719925474099.3,1234567890123456789,9999999999999999999,"
      "-9999999999999999999,123456789012345678901e-5,1.5e0001,2e-00001,1e99999,0.000001,-0]",
      "01",
      "-01",
      "1e",
      "[1e+]",
      "1.5e123456",
      "nul",
      "[true false]",
      "1 2",
      "\n\n  ]",
      "[\n  \"line one\",\n  \"caf\xC3\xA9\",\n  \"bad \xC3\",\n  4\n]",
      "[\"a\",\n\"\xE2\x82\xAC\xF0\x9F\x98\x80\",\n 1x]",
      "{\"name\":\"n\",\"flag\":true}",
      "{\"name\":\"n\",\"name\":\"m\"}",
      "{\"flag\":true,\n\"other\":[[[{\"deep\":[1,2,{}]}]]]\n}",
      "{\"na\\u006de\":\"long name with \\\"escapes\\\" and more\",\"flag\":false}   \n  ",
  };
  const std::size_t splits[] = {1, 2, 3, 7, 0};
  using Reader = std::string (*)(Source&);
  const Reader readers[] = {&walked, &skipped, &buffered, &pair};
  for (const char* input : inputs) {
    for (Reader read : readers) {
      TextSource whole(input);
      const std::string expected = outcome(whole, read);
      for (std::size_t split : splits) {
        Pieces pieces(input, split);
        TextSource streamed(pieces);
        EXPECT_TRUE(same_bytes(outcome(streamed, read), expected)) << input << " in pieces of " << split;
      }
    }
  }
}

// Tokens cut anywhere by pieces of any size, long ones (beyond what is joined of the next piece at once)
// too: strings plain, escaped and with UTF-8 sequences, numbers, literals, and errors on later lines.
TEST(ChunkSource, ATokenCutByAPieceEndReadsAsWhole) {
  std::string long_plain(3000, 'x');
  std::string long_mixed;
  for (int k = 0; k < 300; ++k)
    long_mixed += k % 3 ? "ab\\\\c\\u00e9\xC3\xA9\xE2\x82\xAC" : "\\ud83d\\ude00\xF0\x9F\x98\x80";
  std::string many_lines;
  for (int k = 0; k < 2000; ++k) many_lines += "\n  \"" + std::to_string(k) + "\",";
  const std::string inputs[] = {
      "[\"" + long_plain + "\",\"" + long_plain + "\"]",
      "[\"" + long_mixed + "\"," + std::string(1500, ' ') + "\"" + long_mixed + "\"]",
      "[0." + std::string(2000, '1') + ",0.0" + std::string(1020, '2') + "e-3,true,null,false,-0]",
      "{\"" + long_plain + "\":[\"" + long_mixed + "\"]}",
      "[" + many_lines + "\n  x]",
      "[" + many_lines + "\n  \"" + long_plain + "\\u12g4\"]",
      "[" + many_lines + "\n  \"" + long_plain + "\xC3\x28\"]",
      "[" + many_lines + "\n  \"" + long_plain + "\x01\"]",
      "[" + many_lines + "\n  \"" + long_plain,
  };
  const std::size_t splits[] = {1, 5, 16, 17, 1023, 1024, 1025, 2049, 0};
  for (const std::string& input : inputs) {
    TextSource whole(input);
    const std::string expected = outcome(whole, walked);
    for (std::size_t split : splits) {
      Pieces pieces(input, split);
      TextSource streamed(pieces);
      EXPECT_TRUE(same_bytes(outcome(streamed, walked), expected))
          << input.substr(0, 60) << " in pieces of " << split;
    }
  }
}

// A streamed key stays valid while its value is read, however deep the value goes (a reader may keep it to
// name what it read).
TEST(ChunkSource, AKeyOutlivesTheReadingOfItsValue) {
  const std::string text = R"({"k":{"kk":{"kkk":{"kkkk":1}}},"second":[{"x":{"y":2}}]})";
  for (std::size_t size : {1, 3, 0}) {
    SCOPED_TRACE(size);
    Pieces pieces(text, size);
    TextSource s(pieces);
    std::vector<std::string> keys;
    s.enter_object();
    std::string_view key;
    bool first = true;
    while (s.next_key(first, key)) {
      first = false;
      walk(s);
      keys.emplace_back(key);
    }
    s.leave_object();
    s.finish();
    EXPECT_EQ(keys, (std::vector<std::string>{"k", "second"}));
  }
}

// Objects walked with next_key_lent, each key expected as the one at its place in `expected` (cycled): a
// match must be the key itself, and the walk reads and fails as `walk` does.
std::string walk_lent(Source& source) {
  static constexpr std::string_view expected[] = {"a", "name", "flag", "abcdefghijk", "type"};
  auto& s = static_cast<TextSource&>(source);
  if (s.peek() != Shape::Object) return walk(s);
  std::string out = "{";
  s.enter_object();
  std::string_view key;
  bool matched;
  for (std::size_t n = 0; s.next_key_lent(n == 0, key, expected[n % std::size(expected)], matched); ++n) {
    if (matched && key != expected[n % std::size(expected)]) return "matched another key";
    out += (n ? "," : "") + describe_string(key) + ":";  // the key is gone once the value is read
    out += walk_lent(s);
  }
  s.leave_object();
  return out + "}";
}

// Keys matched where they lie or read lent: the same keys, errors and positions as next_key gives, whole or
// cut anywhere; escaped keys, a key of which the expected one is a prefix or that is a prefix of it, and
// keys of 1 to 12 bytes that differ only in their last byte.
TEST(ChunkSource, AKeyMatchedWhereItLiesReadsAndFailsAsNextKey) {
  const char* inputs[] = {
      R"({"a":1,"name":"x","flag":true,"abcdefghijk":2,"type":{"a":{"name":null}}})",
      R"({"\u0061":1,"na\u006de":2,"fla\"g":3,"abcdefghij\u006b":4})",
      R"({"ab":1,"nam":2,"flags":3,"abcdefghijkl":4,"typ":5,"":6})",
      R"({"b":1,"namf":2,"flaf":3,"abcdefghijj":4,"typf":5})",
      R"({"a":1,"name":2,"flag":3,"abcdefghijk":4,"type":5,"a":6,"name":7})",
      R"({ "a" : 1 , "name":2 ,"flag" :3})",
      "{\"a\":1,\n\"name\":2,\n\"flag\":x}",
      "{\"a\":1,\"na\xC3\x28\":2}",
      R"({"a" 1})",
      R"({"a":1,})",
      R"({"a":1 "name":2})",
      R"({"a":1,name:2})",
      R"({1:2})",
      R"({"a":1,"name")",
      R"({"a":1,"na)",
      R"({"a":1)",
      R"({})",
  };
  for (const char* input : inputs) {
    TextSource whole(input);
    const std::string expected = outcome(whole, walked);
    for (std::size_t split : {1, 2, 3, 5, 7, 0}) {
      Pieces pieces(input, split);
      TextSource streamed(pieces);
      EXPECT_TRUE(same_bytes(outcome(streamed, walk_lent), expected)) << input << " in pieces of " << split;
    }
  }
}

// Pieces as the HTTP client hands them over (up to 256 KiB), around kPartAt, and smaller.
constexpr std::size_t kLongStringSplits[] = {1000, 16384, 65535, 65536, 65537, 100000, 262144};

// A long string leaves the reader in parts as it is read, never whole in one buffer of the reader's (to be
// copied once more by whoever keeps it); a short one comes whole. Either way the bytes and errors are those
// of the whole text, and the reading goes on after the string.
TEST(ChunkSource, ALongStringLeavesInPartsAsItIsRead) {
  struct Parts final : StringParts {
    void part(std::string_view bytes) override {
      joined += bytes;
      largest = std::max(largest, bytes.size());
    }
    std::string joined;
    std::size_t largest = 0;
  };
  const std::string plain(1 << 20, 'p');
  std::string escaped;
  for (int k = 0; k < 100000; ++k) escaped += "a\\n\\u00e9";
  const std::string inputs[] = {
      "[\"short\",1]",
      "[\"" + plain + "\",\"" + escaped + "\",\"\",true]",
      "[\"" + std::string(TextSource::kPartAt - 1, 'n') + "\\t\"]",
      "[\"" + plain,               // ends inside the string
      "[\"" + escaped + "\\x\"]",  // a bad escape after parts went out
  };
  for (const std::string& input : inputs) {
    TextSource whole(input);
    const std::string expected = outcome(whole, walked);
    for (std::size_t split : kLongStringSplits) {
      Parts parts;
      std::size_t largest = 0;
      auto read = [&](Source& s) {
        std::string out = "[";
        s.enter_array();
        std::size_t n = 0;
        while (s.next_element(n == 0)) {
          out += n++ ? "," : "";
          if (s.peek() != Shape::String) {
            out += walk(s);
            continue;
          }
          parts.joined.clear();
          const auto text = static_cast<TextSource&>(s).take_string_or_parts("string", parts);
          largest = std::max(largest, text ? text->size() : 0);
          out += describe_string(text ? std::string(*text) : parts.joined);
        }
        s.leave_array(n);
        return out + "]";
      };
      Pieces pieces(input, split);
      TextSource streamed(pieces);
      EXPECT_TRUE(same_bytes(outcome(streamed, read), expected))
          << input.substr(0, 60) << " in pieces of " << split;
      // What goes out, whole or in a part, is at most what waits to go out and one piece.
      EXPECT_LE(std::max(largest, parts.largest), TextSource::kPartAt + split)
          << input.substr(0, 60) << " in pieces of " << split;
    }
  }
}

// A long string with an escape (or a UTF-8 sequence) wherever the reader changes course: cut at each of its
// bytes by a piece's end, around each kPartAt of decoded bytes, first, and last before the closing quote.
// The parts joined are the string, and the reading goes on after it.
TEST(ChunkSource, AnEscapeAnywhereInALongStringKeepsItsPlace) {
  struct Parts final : StringParts {
    void part(std::string_view bytes) override { joined += bytes; }
    std::string joined;
  };
  struct Mark {
    std::string_view text, decoded;
  };
  const Mark marks[] = {{"\\n", "\n"},
                        {"\\u00e9", "\xC3\xA9"},
                        {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
                        {"\xE2\x82\xAC", "\xE2\x82\xAC"}};
  // Plain bytes that differ from their neighbours, so that a part moved, lost or cut short shows.
  std::string plain(2 * TextSource::kPartAt + 5003, ' ');
  for (std::size_t k = 0; k < plain.size(); ++k) plain[k] = static_cast<char>('a' + (k * 7 + k / 26) % 26);
  constexpr std::size_t kBefore = 2;  // the text's bytes before the string's: [ and the quote
  for (std::size_t split : kLongStringSplits) {
    for (const Mark& mark : marks) {
      std::set<std::size_t> at = {0, 1, plain.size() - 1, plain.size()};
      for (std::size_t k = split; k < plain.size() + kBefore + mark.text.size(); k += split) {
        for (std::size_t d = 0; d <= mark.text.size() + 1; ++d) {
          if (k + 1 >= kBefore + d && k + 1 - kBefore - d <= plain.size()) at.insert(k + 1 - kBefore - d);
        }
      }
      for (std::size_t m = TextSource::kPartAt; m < plain.size(); m += TextSource::kPartAt) {
        for (std::size_t d = 0; d <= mark.decoded.size() + 2; ++d) at.insert(m + 1 - d);
      }
      for (std::size_t pos : at) {
        const std::string text =
            "[\"" + plain.substr(0, pos) + std::string(mark.text) + plain.substr(pos) + "\",7]";
        const std::string expected = plain.substr(0, pos) + std::string(mark.decoded) + plain.substr(pos);
        Pieces pieces(text, split);
        TextSource s(pieces);
        Parts parts;
        std::string read, after;
        try {
          s.enter_array();
          s.next_element(true);
          const auto whole = s.take_string_or_parts("string", parts);
          read = whole ? std::string(*whole) : parts.joined;
          s.next_element(false);
          after = s.take_number("number").describe();
          s.leave_array(2);
          s.finish();
        } catch (const Error& e) {
          after = e.what();
        }
        EXPECT_TRUE(same_bytes(read, expected))
            << describe_string(mark.text) << " at " << pos << " in pieces of " << split;
        EXPECT_EQ(after, "integer `7`")
            << describe_string(mark.text) << " at " << pos << " in pieces of " << split;
      }
    }
  }
}

TEST(ChunkSource, AnErrorFromTheStreamReachesTheCaller) {
  struct Failing final : ChunkStream {
    int calls = 0;
    std::string_view next() override {
      if (calls++ == 0) return "[1,";
      throw std::runtime_error("connection lost");
    }
  } failing;
  TextSource s(failing);
  try {
    walk(s);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "connection lost");
  }
}

}  // namespace
}  // namespace qx::json
