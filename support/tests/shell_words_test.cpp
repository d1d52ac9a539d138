/*
 * Checks splitting a line into words by shell quoting, and the reverse, quoting words for a shell.
 * Tables fix the result of each direction, and the last test joins awkward words and splits them
 * again.
 */
#include "support/shell_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx {
namespace {

using Words = std::vector<std::string>;

TEST(ShellWords, SplitsByShellQuotingWithoutExpansion) {
  // Empty quotes glued to x add nothing to it, while a pair standing alone makes an empty word.
  const std::pair<std::string_view, Words> cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"--jobs 4 'a phrase'", {"--jobs", "4", "a phrase"}},
      {"a\\ b c", {"a b", "c"}},
      {"''", {""}},
      {"x'' \"\"", {"x", ""}},
      {"pre'mid dle'post", {"premid dlepost"}},
      {"\"a \\\"q\\\" \\$HOME \\x\"", {"a \"q\" $HOME \\x"}},
      {"'no \\ escape'", {"no \\ escape"}},
      {"$HOME `cmd` *", {"$HOME", "`cmd`", "*"}},
      {"one\\\ntwo", {"onetwo"}},
      {"a # comment\nb", {"a", "b"}},
      {"a#b", {"a#b"}},
      {"\"a\\\nb\"", {"ab"}},
  };
  for (const auto& [line, words] : cases) {
    auto got = split_shell_words(line);
    ASSERT_TRUE(got) << line;
    EXPECT_EQ(*got, words) << line;
  }
}

TEST(ShellWords, RefusesUnclosedQuotesAndATrailingBackslash) {
  // In the last line the backslash escapes the second quote, so the first stays open.
  for (std::string_view line : {"'open", "\"open", "a 'b", "ends\\", "\"a\\\""}) {
    EXPECT_FALSE(split_shell_words(line)) << line;
  }
}

TEST(ShellWords, QuotesForAShell) {
  // In it's! the quotes close before ' and before !, which each take a backslash outside them,
  // then open again: hence the empty pair at the end.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"pg_dump", "pg_dump"},
      {"--ignore-table=db.t,x+1/2", "--ignore-table=db.t,x+1/2"},
      {"", "''"},
      {"my db.sqlite", "'my db.sqlite'"},
      {"it's!", "'it'\\''s'\\!''"},
      {"~/bin/tool", "'~/bin/tool'"},
      {"a$b", "'a$b'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
  };
  for (const auto& [word, quoted] : cases) EXPECT_EQ(quote_shell_word(word), quoted) << word;
}

TEST(ShellWords, QuotedWordsSplitBackToThemselves) {
  const Words words = {"", "plain", "two words", "it's!", "\"dq\" \\ $x `y`", "tab\there", "#hash", "\n"};
  auto back = split_shell_words(join_shell_words(words));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, words);
}

}  // namespace
}  // namespace qx
