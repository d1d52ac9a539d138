#include "db/counted_transaction.h"

#include <gtest/gtest.h>

namespace qx::db {
namespace {

// Each statement's count against the one expected of it: the first that differs, in either direction, stops
// the set; a statement without an expectation (null, or past the list's end) may count anything.
TEST(CountedTransaction, TheFirstCountThatDiffersStopsTheSet) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> counts;  // what the server counts for each statement
    ExpectedCounts expected;
    std::optional<std::pair<std::size_t, std::uint64_t>> mismatch;
    std::size_t ran;  // statements run before the set stopped
  };
  const std::vector<Case> cases = {
      {"every count as expected", {1, 1, 1}, {1, 1, 1}, {}, 3},
      {"a row gone", {1, 0, 1}, {1, 1, 1}, std::pair<std::size_t, std::uint64_t>{1, 0}, 2},
      {"more rows than one", {2, 1}, {1, 1}, std::pair<std::size_t, std::uint64_t>{0, 2}, 1},
      {"a zero expected and found", {0, 3}, {0, 3}, {}, 2},
      {"no expectation", {7, 0}, {std::nullopt, std::nullopt}, {}, 2},
      {"past the list's end", {1, 5}, {1}, {}, 2},
      {"a later statement differs", {1, 1, 4}, {1, 1, 1}, std::pair<std::size_t, std::uint64_t>{2, 4}, 3},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::string> sqls(k.counts.size(), "S");
    std::size_t ran = 0;
    auto mismatch =
        first_count_mismatch(sqls, k.expected, [&](const std::string&) { return k.counts[ran++]; });
    EXPECT_EQ(ran, k.ran);
    ASSERT_EQ(mismatch.has_value(), k.mismatch.has_value());
    if (mismatch) {
      EXPECT_EQ(mismatch->index, k.mismatch->first);
      EXPECT_EQ(mismatch->affected, k.mismatch->second);
    }
  }
}

}  // namespace
}  // namespace qx::db
