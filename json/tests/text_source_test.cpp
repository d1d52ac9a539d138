#include <gtest/gtest.h>

#include "json/text_source.h"

namespace qx::json {
namespace {

TEST(TextSource, Placeholder) {
  TextSource s("  null ");
  EXPECT_TRUE(s.take_null());
  s.finish();
}

}  // namespace
}  // namespace qx::json
