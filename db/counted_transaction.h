#pragma once
// A transaction whose statements must each affect a given number of rows, as the server counts them inside
// the transaction: the first that does not stops the set, which is rolled back and reported.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::db {

// One entry per statement; none where any count will do.
using ExpectedCounts = std::vector<std::optional<std::uint64_t>>;

// The first statement whose count was not the one expected, and the count the server gave.
struct CountMismatch {
  std::size_t index = 0;
  std::uint64_t affected = 0;
};

// How a counted apply ended: committed with every count as expected (no mismatch), undone at the first
// mismatch, or, where the kind gives no count inside a transaction it can roll back, committed unchecked.
struct CountedOutcome {
  bool checked = true;
  std::optional<CountMismatch> mismatch;  // the first count that differed: the set was undone
  // The session already had a transaction open: the set ran inside it under a savepoint, and is kept only if
  // that transaction commits.
  bool in_open_transaction = false;
};

// The texts around an apply. An apply never ends a transaction it did not open: inside one the session has
// open, it runs under a savepoint, released when it succeeds and rolled back to, then released, when not.
// Each is one statement, as a read-only session runs one statement per text.
struct ApplyTexts {
  std::string_view begin, commit, rollback;
  std::string_view release;  // after the rollback, inside a transaction the session has open
};
inline ApplyTexts apply_texts(bool in_open_transaction, std::string_view begin = "BEGIN") {
  if (!in_open_transaction) return {begin, "COMMIT", "ROLLBACK", {}};
  return {"SAVEPOINT quarnetix_apply", "RELEASE SAVEPOINT quarnetix_apply",
          "ROLLBACK TO SAVEPOINT quarnetix_apply", "RELEASE SAVEPOINT quarnetix_apply"};
}

// Statement `index` affected `affected` rows: a mismatch when a different count was expected of it.
inline std::optional<CountMismatch> count_mismatch(const ExpectedCounts& expected, std::size_t index,
                                                   std::uint64_t affected) {
  if (index < expected.size() && expected[index] && *expected[index] != affected)
    return CountMismatch{index, affected};
  return std::nullopt;
}

// Runs each statement with `run` (which returns its count) until one's count is not the one expected. The
// caller starts the transaction before and commits, or rolls back on a mismatch, after.
template <class Run>
std::optional<CountMismatch> first_count_mismatch(const std::vector<std::string>& sqls,
                                                  const ExpectedCounts& expected, Run&& run) {
  for (std::size_t i = 0; i < sqls.size(); ++i)
    if (auto mismatch = count_mismatch(expected, i, run(sqls[i]))) return mismatch;
  return std::nullopt;
}

}  // namespace qx::db
