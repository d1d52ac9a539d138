// The SQL text commands reach query/ with the dialect of their `db` argument.

#include <gtest/gtest.h>

#include "commands/testing/harness.h"

namespace qx::commands {
namespace {

using testing::Harness;

TEST(SqlTextCommands, RepliesOfEachCommand) {
  Harness h;
  // Both statements come back with upper-case keywords, single spaces and a closing semicolon,
  // joined by a newline, although the second had no semicolon in the input.
  EXPECT_EQ(h.ok("minify", R"({"db":"PostgreSQL","sql":"select 1 ;   select 2"})"),
            R"("SELECT 1;\nSELECT 2;")");
  EXPECT_EQ(h.ok("statement_readonly", R"({"db":"PostgreSQL","sql":"EXPLAIN ANALYZE SELECT 1"})"), "true");
  // The raw string needs the j delimiter because the SQL ends in a parenthesis followed by a
  // quote, which would close a plain raw string early.
  EXPECT_EQ(h.ok("statement_readonly", R"j({"db":"MySQL","sql":"INSERT INTO t VALUES (1)"})j"), "false");
  // Lines and columns count from 1 and the end column lies just past the semicolon: "select 1;"
  // has 9 characters, so it ends at 10. The second statement has no semicolon and gets the huge
  // end column instead of a counted one.
  EXPECT_EQ(h.ok("statements_position", R"({"db":"SQLite","sql":"select 1;\nselect 2"})"),
            R"([{"startLine":1,"startColumn":1,"endLine":1,"endColumn":10},)"
            R"({"startLine":2,"startColumn":1,"endLine":2,"endColumn":9007199254740991}])");
  EXPECT_EQ(h.ok("ddl_type", R"j({"db":"SQLite","sqls":["CREATE INDEX i ON t (a)"]})j"),
            R"({"table":false,"suggest":true})");
  // Checking just the opening quote shows that the reply is a JSON string without tying this test
  // to the formatter's layout.
  EXPECT_EQ(h.ok("format", R"({"sql":"select a from t"})").front(), '"');
}

TEST(SqlTextCommands, WorkRunsOffTheMainThread) {
  Harness h;
  // This is a bare object member without braces, so that it can be joined with or without a `db`
  // member in front of it.
  const std::string sql = R"("sql":"select 1; select 2")";
  for (const auto& [name, args] : {std::pair{"format", "{" + sql + "}"},
                                   {"minify", R"({"db":"SQLite",)" + sql + "}"},
                                   {"statement_readonly", R"({"db":"SQLite",)" + sql + "}"},
                                   {"statements_position", R"({"db":"SQLite",)" + sql + "}"},
                                   {"ddl_type", R"({"db":"SQLite","sqls":["select 1"]})"}}) {
    const auto answer = h.call(name, args);
    EXPECT_NE(answer.thread, std::this_thread::get_id()) << name;
    // Searching backwards from position 0 can match only at the very start, so npos means the
    // reply does not begin with the error marker. The check is needed because some commands
    // deliver error text as a successful reply.
    EXPECT_EQ(answer.ok().rfind("(error)", 0), std::string::npos) << name << ": " << answer.ok();
  }
}

TEST(SqlTextCommands, UntokenizableTextFailsPositionsWithNull) {
  Harness h;
  // The quote before open is never closed, so the text cannot be split into tokens, and the
  // command fails as a whole instead of giving positions for a part of it.
  EXPECT_EQ(h.error("statements_position", R"({"db":"SQLite","sql":"select 'open"})"), "(null)");
  // Argument errors keep their text.
  EXPECT_EQ(h.error("statements_position", R"({"db":"SQLite"})"),
            "invalid args `sql` for command `statements_position`: command statements_position missing "
            "required key "
            "sql");
}

}  // namespace
}  // namespace qx::commands
