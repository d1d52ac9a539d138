// Buffered content that other readers build by hand (not from JSON): members keyed by field position,
// and texts held as bytes.

#include "json/tree_source.h"

#include <gtest/gtest.h>

#include "json/record.h"

namespace qx::json {
namespace {

// Defaulted equality lets EXPECT_EQ compare whole results.
struct Pair {
  std::string name;
  bool flag = false;
  bool operator==(const Pair&) const = default;
};

}  // namespace

// An explicit specialisation cannot sit in the unnamed namespace, as that does not enclose the
// template; hence the namespace is closed above and reopened below.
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

// The text is borrowed, so s must outlive the Content; the literals passed here do.
Content str(std::string_view s, Content::Kind kind = Content::Kind::Str) {
  Content c;
  c.kind = kind;
  c.str = s;
  return c;
}

Content index(std::uint64_t i) {
  Content c;
  c.kind = Content::Kind::U64;
  c.u = i;
  return c;
}

// items alternates key, value, key, value.
Content map(std::vector<Content> items) {
  Content c;
  c.kind = Content::Kind::Map;
  c.items = std::move(items);
  return c;
}

// Key 1 selects flag and key 0 selects name, out of order on purpose; 7 names no field, so its
// value must be skipped without an error.
TEST(TreeSource, IntegerKeysSelectFieldsByPosition) {
  Content flag;
  flag.kind = Content::Kind::Bool;
  flag.b = true;
  Content m = map({index(1), flag, index(7), str("skipped"), index(0), str("n", Content::Kind::Bytes)});
  TreeSource s(Form::Buffered, m);
  EXPECT_EQ(read_value<Pair>(s), (Pair{"n", true}));
}

// 0xC3 opens a two-byte sequence, but 0x28 cannot continue one, so the bytes are not UTF-8 and are
// reported as a byte array.
TEST(TreeSource, BytesReadAsTextOnlyWhenUtf8) {
  Content m = map({str("name"), str("\xC3\x28", Content::Kind::Bytes)});
  TreeSource s(Form::Buffered, m);
  try {
    read_value<Pair>(s);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "invalid value: byte array, expected a string");
  }
}

// One array with an element too many is read under both forms; the error wording is what has to
// differ.
TEST(TreeSource, ParsedValuesAndBufferedContentDifferOnlyWhereTheFormsDo) {
  auto v = nlohmann::json::parse(R"(["n",true,1])");
  TreeSource parsed(Form::Parsed, v);
  TreeSource buffered(Form::Buffered, v);
  auto error = [](Source& s) {
    try {
      read_value<Pair>(s);
      return std::string();
    } catch (const Error& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(error(parsed), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(error(buffered), "invalid length 3, expected 2 elements in sequence");
}

}  // namespace
}  // namespace qx::json
