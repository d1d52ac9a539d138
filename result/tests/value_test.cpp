/*
 * Checks how flat values are cut into rows, how a single string is taken from a result, and which
 * texts and kinds the errors carry. The failure cases compare both the kind and the exact text,
 * since callers branch on the first and users read the second.
 */
#include "result/value.h"

#include <gtest/gtest.h>

#include "result/error.h"

namespace qx::result {
namespace {

// Seven values at width 3 give rows of 3, 3 and 1, the last holding only the value 6. A width of 0
// gives no rows.
TEST(ValuesIntoRows, SplitsRowMajorWithAShortLastRow) {
  std::vector<FlatValue> values;
  for (int i = 0; i < 7; ++i) values.emplace_back(std::int64_t{i});
  RowList rows = values_into_rows(values, 3);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].size(), 3u);
  EXPECT_EQ(rows[1].size(), 3u);
  ASSERT_EQ(rows[2].size(), 1u);
  EXPECT_EQ(rows[2][0], SqlValue(std::int64_t{6}));
  EXPECT_TRUE(values_into_rows(values, 0).empty());
}

TEST(ValuesIntoRows, ConvertsEachKindAndKeepsBlobsAsBytes) {
  // The blob and the string hold the same two bytes, so only their kinds tell them apart in the
  // comparison below.
  std::vector<FlatValue> values = {std::monostate{}, std::int64_t{-5}, 2.5, SqlBytes{'h', 'i'},
                                   std::string("hi")};
  RowList rows = values_into_rows(std::move(values), 5);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Row{SqlValue(), SqlValue(std::int64_t{-5}), SqlValue(2.5), SqlValue(SqlBytes{'h', 'i'}),
                          SqlValue(std::string("hi"))}));
}

TEST(ValuesIntoRows, RefusesTextThatIsNotUtf8) {
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte. The valid "ok"
  // before it does not save the call: one bad text fails the whole conversion.
  std::vector<FlatValue> values = {std::string("ok"), std::string("\xC3\x28")};
  try {
    values_into_rows(std::move(values), 1);
    FAIL();
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.kind(), DatabaseErrorKind::Kestrune);
    EXPECT_STREQ(e.what(), "Only UTF-8 'TEXT' value is supported");
  }
}

TEST(TakeFirstString, TakesOnlyAStringCell) {
  // Only the first cell of the first row counts; the null beside it and the empty row after it are
  // ignored.
  EXPECT_EQ(take_first_string({{SqlValue(std::string("v1")), SqlValue()}, {}}), "v1");
  // Three ways to have no string: no rows at all, a first row without cells, and a first cell that
  // is an integer.
  for (RowList rows : {RowList{}, RowList{{}}, RowList{{SqlValue(std::int64_t{3})}}}) {
    try {
      take_first_string(std::move(rows));
      FAIL();
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.kind(), DatabaseErrorKind::Io);
      EXPECT_STREQ(e.what(), "IO error: Received no result of type 'String'");
    }
  }
}

TEST(Errors, DisplayTexts) {
  EXPECT_STREQ(DatabaseError::io("boom").what(), "IO error: boom");
  EXPECT_STREQ(DatabaseError(DatabaseErrorKind::BlockingTask, "gone").what(),
               "Run blocking task error: gone");
  // Unlike the two kinds above, MsSql shows the client's text with no prefix.
  EXPECT_STREQ(DatabaseError(DatabaseErrorKind::MsSql, "Login failed").what(), "Login failed");
  EXPECT_STREQ(DatabaseError::invalid_database_type().what(),
               "Invalid database type, NOTE: this error should not occur");
  EXPECT_EQ(fmt_database_error(DatabaseCommandError::not_connected()), "Database not connected");
  EXPECT_EQ(fmt_database_error(DatabaseCommandError::cancelled()), "Database connection has been cancelled");
  EXPECT_EQ(fmt_database_error(DatabaseCommandError::io("No such file")), "No such file");
  // The same message reads differently by route: io() on the command error shows it bare, while a
  // wrapped DatabaseError keeps its "IO error: " prefix.
  DatabaseCommandError wrapped(DatabaseError::io("No such file"));
  EXPECT_EQ(fmt_database_error(wrapped), "IO error: No such file");
  EXPECT_EQ(wrapped.database()->kind(), DatabaseErrorKind::Io);
}

TEST(Errors, WrapKeepsTheClientErrorForInspection) {
  // A type local to this test, so catching it again from cause() shows that the client's own
  // exception was kept, not just its text.
  struct ClientError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  try {
    try {
      throw ClientError("server went away");
    } catch (...) {
      throw DatabaseError::wrap_current(DatabaseErrorKind::MySql);
    }
  } catch (const DatabaseError& e) {
    EXPECT_STREQ(e.what(), "server went away");
    EXPECT_THROW(std::rethrow_exception(e.cause()), ClientError);
  }
}

}  // namespace
}  // namespace qx::result
