#pragma once
// A table of counted applies against a fake server: each case's texts and counts, and what the apply answers
// and which texts reach the server.

#include <functional>
#include <string>
#include <vector>

#include "db/counted_transaction.h"
#include "db/dispatch.h"
#include "db/testing/error_text.h"

namespace qx::db::testing {

struct CountedApplyCase {
  const char* name;
  std::vector<std::string> sqls;
  ExpectedCounts expected;
  // "applied", "mismatch at <index>: <affected>", "unchecked", or the error's "Kind: text".
  std::string answer;
  std::vector<std::string> sent;          // the texts the server received, as the fake names them
  std::function<void()> arrange = [] {};  // what the server is made to do first
};

// What the apply of `k` on `c` answers, in the form of CountedApplyCase::answer.
template <class Runtime>
std::string counted_apply_answer(Runtime& rt, const DatabaseConnection& c, const CountedApplyCase& k) {
  std::string answer;
  const std::string failure = kind_and_text([&] {
    const CountedOutcome outcome = rt.block_on(database_counted_transaction(c, k.sqls, k.expected));
    if (!outcome.checked)
      answer = "unchecked";
    else if (outcome.mismatch)
      answer = "mismatch at " + std::to_string(outcome.mismatch->index) + ": " +
               std::to_string(outcome.mismatch->affected);
    else
      answer = "applied";
  });
  return failure == "no error" ? answer : failure;
}

}  // namespace qx::db::testing
