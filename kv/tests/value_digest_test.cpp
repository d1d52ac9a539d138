/*
 * Pins down which RedisValues value_digest must tell apart and which it must treat as one. Values
 * are written as JSON text, parsed by from_json_text and compared only through their digests, so
 * no expected digest is stored here.
 */
#include "kv/redis/value_digest.h"

#include <gtest/gtest.h>

#include "kv/json_forms.h"

namespace qx::kv::redis {
namespace {

std::string digest_of(const char* json) {
  return value_digest(from_json_text<RedisValue>(json));
}

// Values that differ have digests that differ, however alike their bytes; a set's members and a hash's
// fields in another order are the same value, a list's items or a stream's entries are not.
TEST(ValueDigest, TellsValuesApartButNotTheOrderOfASetOrAHash) {
  // Each entry must be a different value from all the others. Near misses sit together: ["ab","c"]
  // and ["a","bc"] both join to "abc", so item boundaries must count; the string and the json
  // "abc" differ only in type; the f/g hashes hold the same names and the same values, paired
  // differently. A zset's members count in their order too.
  const char* const distinct[] = {
      R"({"type":"list","value":["ab","c"]})",
      R"({"type":"list","value":["a","bc"]})",
      R"({"type":"list","value":["c","ab"]})",
      R"({"type":"list","value":["ab","c","c"]})",
      R"({"type":"list","value":[]})",
      R"({"type":"set","value":["ab","c"]})",
      R"({"type":"set","value":["ab"]})",
      R"({"type":"string","value":"abc"})",
      R"({"type":"json","value":"abc"})",
      R"({"type":"hash","value":[{"key":"a","value":"bc"}]})",
      R"({"type":"hash","value":[{"key":"ab","value":"c"}]})",
      R"({"type":"hash","value":[{"key":"a","value":"bc"},{"key":"d","value":""}]})",
      R"({"type":"hash","value":[{"key":"f","value":"1"},{"key":"g","value":"2"}]})",
      R"({"type":"hash","value":[{"key":"f","value":"2"},{"key":"g","value":"1"}]})",
      R"({"type":"zset","value":[{"key":"a","score":"1"},{"key":"b","score":"2"}]})",
      R"({"type":"zset","value":[{"key":"b","score":"2"},{"key":"a","score":"1"}]})",
      R"({"type":"stream","value":[{"id":"1-1","fields":[{"key":"a","value":"1"},{"key":"a","value":"2"}]}]})",
      R"({"type":"stream","value":[{"id":"1-1","fields":[{"key":"a","value":"2"},{"key":"a","value":"1"}]}]})",
  };
  for (std::size_t i = 0; i < std::size(distinct); ++i) {
    // Starting at i + 1 takes each pair once and no entry against itself: 18 entries give 153
    // comparisons.
    for (std::size_t j = i + 1; j < std::size(distinct); ++j) {
      EXPECT_NE(digest_of(distinct[i]), digest_of(distinct[j])) << distinct[i] << " " << distinct[j];
    }
  }
  EXPECT_EQ(digest_of(R"({"type":"set","value":["x","y","z"]})"),
            digest_of(R"({"type":"set","value":["z","x","y"]})"));
  EXPECT_EQ(digest_of(R"({"type":"hash","value":[{"key":"f","value":"1"},{"key":"g","value":"2"}]})"),
            digest_of(R"({"type":"hash","value":[{"key":"g","value":"2"},{"key":"f","value":"1"}]})"));
  EXPECT_EQ(digest_of(R"({"type":"list","value":["a"]})").size(), 64u);
}

}  // namespace
}  // namespace qx::kv::redis
