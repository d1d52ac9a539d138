// The INSERT text: its exact shape, the split of a batch into statements, and what is refused before any
// text is made.

#include "testdata/statement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testdata/random.h"

namespace qx::testdata {
namespace {

// Gives the braced lists below a concrete type and keeps each column on one short line.
InsertColumn column(std::string name, std::vector<InsertValue> values) {
  return {std::move(name), std::move(values)};
}

TEST(InsertStatement, FixedValuesRenderExactly) {
  // Equal bounds turn the random kinds into constants: the integer span and the float width are 0,
  // and a text of length 0 is just two quotes. That makes the whole statement predictable.
  auto batch = split_insert_columns(
      "\"people\"", {column("a", {Default{}}), column("skipped", {}), column("b", {Null{}}),
                     column("c", {Custom{"O'Brien", false}}), column("d", {Custom{"now()", true}}),
                     column("e", {Custom{R"(C:\dir\)", false}}), column("f", {RandomInteger{-5, -5}}),
                     column("g", {RandomFloat{3, 3}}), column("h", {RandomFloat{-0.25f, -0.25f}}),
                     column("i", {RandomText{0, 0}})});
  EXPECT_EQ(batch.column_list, "a, b, c, d, e, f, g, h, i");
  EXPECT_EQ(render_insert_statement(batch, 2),
            "INSERT INTO \"people\" (a, b, c, d, e, f, g, h, i)\nVALUES\n"
            "(DEFAULT, NULL, 'O''Brien', now(), 'C:\\dir\\', -5, 3, -0.25, ''),\n"
            "(DEFAULT, NULL, 'O''Brien', now(), 'C:\\dir\\', -5, 3, -0.25, '');");

  batch.quotes = QuoteStyle::BackslashEscapes;
  // The second value is raw, so its backslash stays single although the style doubles it in quoted
  // text.
  EXPECT_EQ(generate_insert_row({{Custom{R"(C:\ O'B)", false}}, {Custom{R"(a\b)", true}}}, batch.quotes),
            R"('C:\\ O''B', a\b)");
  batch.quotes = QuoteStyle::EscapeString;
  // The E prefix depends on each text: the first holds a backslash and gets it, while O'B has none
  // and stays a plain literal.
  EXPECT_EQ(
      generate_insert_row({{Custom{R"(\'; x)", false}}, {Custom{"O'B", false}}, {Custom{R"(a\b)", true}}},
                          batch.quotes),
      R"(E'\\''; x', 'O''B', a\b)");
}

TEST(InsertStatement, ColumnsWithoutAlternativesLeaveEmptyRows) {
  // Both columns are dropped, yet the requested number of rows is still written, each as an empty
  // pair of parentheses.
  auto batch = split_insert_columns("t", {column("a", {}), column("b", {})});
  EXPECT_EQ(render_insert_statement(batch, 2), "INSERT INTO t ()\nVALUES\n(),\n();");
}

TEST(InsertStatement, BatchSplitsIntoFullStatementsAndARemainder) {
  struct Case {
    std::uint64_t total;
    std::vector<std::size_t> rows;
  };
  // Covers a remainder, an exact fit, a single row left over and no rows at all, where the first
  // call already returns none.
  for (const auto& c : {Case{250, {100, 100, 50}}, Case{100, {100}}, Case{101, {100, 1}}, Case{0, {}}}) {
    auto batch = split_insert_columns("t", {column("a", {RandomInteger{1, 1}})});
    batch.rows_per_statement = 100;
    batch.rows_remaining = c.total;
    std::vector<std::size_t> seen;
    while (auto statement = next_insert_statement(batch)) {
      // Each row opens one parenthesis and the column list opens one more, hence the minus 1. The
      // value 1 adds none of its own.
      seen.push_back(static_cast<std::size_t>(std::count(statement->begin(), statement->end(), '(')) - 1);
    }
    EXPECT_EQ(seen, c.rows) << c.total;
  }
}

TEST(InsertStatement, RefusesWhatCannotBeDrawnBeforeAnyText) {
  const float kMax = std::numeric_limits<float>::max();
  const float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    InsertValue value;
    std::string message;
  };
  // The float cases differ in what fails: the order of the bounds, a bound that is infinite, and a
  // width that overflows although both bounds are finite.
  const Case cases[] = {
      {RandomInteger{5, 3}, "Column `c`: the minimum 5 is greater than the maximum 3"},
      {RandomText{9, 2}, "Column `c`: the minimum 9 is greater than the maximum 2"},
      {RandomText{0, kMaxTextLength + 1},
       "Column `c`: a text length of 1048577 is more than the limit of 1048576 characters"},
      {RandomFloat{2, 1}, "Column `c`: the minimum 2 is greater than the maximum 1"},
      {RandomFloat{0, kInf}, "Column `c`: a float bound is beyond the range of a 32-bit float"},
      {RandomFloat{-kMax, kMax},
       "Column `c`: the float range from -3.4028235e+38 to 3.4028235e+38 is wider than a 32-bit "
       "float can hold"},
  };
  for (const auto& c : cases) {
    try {
      // The bad value is the second alternative of the second column, so the check must go through
      // every alternative and name the right column.
      split_insert_columns("t", {column("ok", {Null{}}), column("c", {Null{}, c.value})});
      ADD_FAILURE() << c.message;
    } catch (const BatchInsertError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // At the limits themselves nothing is refused.
  EXPECT_NO_THROW(split_insert_columns(
      "t", {column("c", {RandomText{kMaxTextLength, kMaxTextLength}}), column("d", {RandomFloat{0, kMax}})}));
}

}  // namespace
}  // namespace qx::testdata
