/*
 * Drives Writer through one nested object and compares the whole output, including the commas and
 * colons that the calls do not pass themselves.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

namespace qx::json {
namespace {

TEST(Writer, EscapesOnlyWhatJsonRequires) {
  std::string out;
  Writer w(out);
  w.begin_object();
  w.key("t");
  // The bytes 0xC3 0xA9, '/' and 0x7F must pass unchanged; 0x01 has no short escape and takes the
  // four-digit form.
  w.string("q\"b\\t\tc\x01 \xC3\xA9/\x7F\b\f\n\r");
  w.key("n");
  w.null();
  w.key("a");
  w.begin_array();
  w.boolean(true);
  w.number(std::uint64_t{65535});
  w.end_array();
  w.end_object();
  EXPECT_EQ(out,
            "{\"t\":\"q\\\"b\\\\t\\tc\\u0001 \xC3\xA9/\x7F\\b\\f\\n\\r\",\"n\":null,\"a\":[true,65535]}");
}

}  // namespace
}  // namespace qx::json
