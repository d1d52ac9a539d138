/*
 * Pins how tokenize cuts a text under each dialect's rules, mostly by rendering the tokens to one
 * line and comparing it with the expected line. White space is left out of those lines, so
 * separate tests check that the token texts join up to the source and that positions count
 * characters. The remaining tests cover the session modes read from an sql_mode, the errors for
 * tokens left open, and the lenient form that accepts them.
 */
#include "query/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/error.h"

namespace qx::query {
namespace {

// The switch has no default, so a compiler that warns about unhandled kinds points here when one
// is added. The '?' after it serves a value outside the enumeration.
char letter(TokenKind kind) {
  switch (kind) {
    case TokenKind::Whitespace:
      return ' ';
    case TokenKind::LineComment:
      return '-';
    case TokenKind::BlockComment:
      return '*';
    case TokenKind::ExecutableComment:
      return '!';
    case TokenKind::Word:
      return 'w';
    case TokenKind::QuotedName:
      return 'q';
    case TokenKind::String:
      return 's';
    case TokenKind::Number:
      return 'n';
    case TokenKind::Parameter:
      return 'p';
    case TokenKind::Operator:
      return 'o';
    case TokenKind::Punctuation:
      return ',';
    case TokenKind::Semicolon:
      return ';';
  }
  return '?';
}

// The tokens other than white space, as "kind:text" joined by " | ".
std::string render(std::string_view sql, Dialect dialect) {
  std::string out;
  for (const Token& t : tokenize(sql, dialect)) {
    if (t.kind == TokenKind::Whitespace) continue;
    if (!out.empty()) out += " | ";
    // The colon is added even when the token begins with one: the parameter ":name" reads
    // "p::name", the cast "::" reads "o:::" and a semicolon reads ";:;".
    out += letter(t.kind);
    out += ':';
    out += t.text;
  }
  return out;
}

struct Case {
  Dialect dialect;
  std::string_view sql;
  std::string_view tokens;
};

TEST(Tokenizer, SplitsEachDialectsQuotesStringsAndComments) {
  const Case cases[] = {
      // Names: each dialect's quotes, with the quote doubled inside.
      {Dialect::SQLite, R"("a""b" `c` [d e])", R"(q:"a""b" | q:`c` | q:[d e])"},
      {Dialect::SqlServer, "[a]]b] #tmp ##g @p N'x'", "q:[a]]b] | w:#tmp | w:##g | p:@p | s:N'x'"},
      {Dialect::MySQL, R"(`a``b` "str" 'it\'s')", R"(q:`a``b` | s:"str" | s:'it\'s')"},
      {Dialect::PostgreSQL, R"("x" a[1] U&"d\0061t")", R"(q:"x" | w:a | ,:[ | n:1 | ,:] | q:U&"d\0061t")"},
      // Strings: doubled quotes everywhere, backslashes only where the dialect has them.
      {Dialect::PostgreSQL, R"('a\' 'it''s' E'b\'c')", R"(s:'a\' | s:'it''s' | s:E'b\'c')"},
      {Dialect::SQLite, R"('a\' x'ff')", R"(s:'a\' | s:x'ff')"},
      {Dialect::ClickHouse, R"('a\'b' `n`)", R"(s:'a\'b' | q:`n`)"},
      {Dialect::Databricks, R"(r'\' 'a\'b' "s" `n`)", R"(s:r'\' | s:'a\'b' | s:"s" | q:`n`)"},
      {Dialect::BigQuery, R"('''a'b''' """c""" r'\d' b"x" rb'y' "s" `p.d.t`)",
       R"(s:'''a'b''' | s:"""c""" | s:r'\d' | s:b"x" | s:rb'y' | s:"s" | q:`p.d.t`)"},
      // Dollar quoting and parameters.
      {Dialect::PostgreSQL, "$$a;b$$ $fn$ $$ $fn$ $1 a$b", "s:$$a;b$$ | s:$fn$ $$ $fn$ | p:$1 | w:a$b"},
      {Dialect::DuckDB, "$q$x$q$ E'\\n' ?", "s:$q$x$q$ | s:E'\\n' | p:?"},
      {Dialect::SQLite, "?1 :name @v $t", "p:?1 | p::name | p:@v | p:$t"},
      // Comments: nesting, '#', MySQL's "--" that needs a blank, executable comments.
      {Dialect::PostgreSQL, "/* a /* b */ c */ x", "*:/* a /* b */ c */ | w:x"},
      {Dialect::SQLite, "/* a /* b */ c", "*:/* a /* b */ | w:c"},
      {Dialect::MySQL, "# one\n--x\n-- two\n/*!40101 SET a=1 */",
       "-:# one | o:- | o:- | w:x | -:-- two | !:/*!40101 SET a=1 */"},
      {Dialect::PostgreSQL, "a#>>b --c", "w:a | o:#>> | w:b | -:--c"},
      {Dialect::BigQuery, "# c\nx", "-:# c | w:x"},
      // Numbers and operators.
      {Dialect::PostgreSQL, "1 2.5 .5e-3 0xFF x::int a->>'k' a<>b",
       "n:1 | n:2.5 | n:.5e-3 | n:0xFF | w:x | o::: | w:int | w:a | o:->> | s:'k' | w:a | o:<> | w:b"},
      {Dialect::Ansi, R"("n" U&'x' a||b;)", R"(q:"n" | s:U&'x' | w:a | o:|| | w:b | ;:;)"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.sql, c.dialect), c.tokens) << c.sql;
}

TEST(Tokenizer, TheSameTextSplitsByTheDialectsQuotingRules) {
  EXPECT_EQ(render(R"(SELECT "a" FROM t)", Dialect::PostgreSQL), R"(w:SELECT | q:"a" | w:FROM | w:t)");
  EXPECT_EQ(render(R"(SELECT "a" FROM t)", Dialect::MySQL), R"(w:SELECT | s:"a" | w:FROM | w:t)");
  // PostgreSQL reads the backslash as a plain character, so the string closes right after it. In
  // MySQL it escapes the quote, the string takes in "; b)" and stays open to the end, hence the
  // error below.
  EXPECT_EQ(render(R"('a\'; b)", Dialect::PostgreSQL), R"(s:'a\' | ;:; | w:b)");
  EXPECT_THROW(tokenize(R"('a\'; b)", Dialect::MySQL), QueryError);
}

// Bytes the servers read otherwise than a text editor would: PostgreSQL takes every byte from 0x80 (U+00A0
// too) and "$" for name characters, the MySQL family takes "--" and any control byte for a comment, and the
// session's sql_mode decides what backslashes and double quotes are.
TEST(Tokenizer, ReadsTheBytesAsTheServerDoes) {
  const struct {
    // The rows hold rules instead of a dialect because MySQL appears here under several session
    // modes. render() accepts just a dialect, so the loop below builds the same format itself.
    const DialectRules& rules;
    std::string_view sql;
    std::string_view tokens;
  } cases[] = {
      {rules(Dialect::PostgreSQL), "a\u00A0$$ x", "w:a\u00A0$$ | w:x"},
      {rules(Dialect::PostgreSQL), "SELECT\u00A01 \u3000b", "w:SELECT\u00A01 | w:\u3000b"},
      {rules(Dialect::PostgreSQL), "1 AS b\u00A0$$;", "n:1 | w:AS | w:b\u00A0$$ | ;:;"},
      {rules(Dialect::SQLite), "a\u00A0b", "w:a | w:b"},  // others keep Unicode blanks for blanks
      {rules(Dialect::MySQL), "1 --\x01'\n;", "n:1 | -:--\x01' | ;:;"},
      {rules(Dialect::MySQL), "1 --\x7f'\n;", "n:1 | -:--\x7f' | ;:;"},
      {rules(Dialect::MySQL), "1 --\t'\n;", "n:1 | -:--\t' | ;:;"},
      {rules(Dialect::MySQL), "1 --x --\u00A0;", "n:1 | o:- | o:- | w:x | o:- | o:- | ;:;"},
      {rules(Dialect::MySQL), R"('a\'' "b\"")", R"(s:'a\'' | s:"b\"")"},
      {rules(Dialect::MySQL, {.ansi_quotes = true}), R"('a\'' "b\";)", R"(s:'a\'' | q:"b\" | ;:;)"},
      {rules(Dialect::MySQL, {.no_backslash_escapes = true}), R"('a\'; "b\";)",
       R"(s:'a\' | ;:; | s:"b\" | ;:;)"},
      {rules(Dialect::MySQL, {true, true}), R"('a\'; "b\";)", R"(s:'a\' | ;:; | q:"b\" | ;:;)"},
      {rules(Dialect::PostgreSQL, {true, true}), R"("b\" 'a\')",
       R"(q:"b\" | s:'a\')"},  // modes of MySQL only
  };
  for (const auto& c : cases) {
    std::string out;
    for (const Token& t : tokenize(c.sql, c.rules)) {
      if (t.kind == TokenKind::Whitespace) continue;
      if (!out.empty()) out += " | ";
      out += letter(t.kind);
      out += ':';
      out += t.text;
    }
    EXPECT_EQ(out, c.tokens) << c.sql;
  }
}

TEST(Tokenizer, ReadsTheModesOfAnSqlMode) {
  // Names are matched whole, in either case and with blanks around them, so ANSI_QUOTES_X sets
  // nothing. ANSI alone sets nothing either; the row that has ANSI_QUOTES on lists it by name
  // beside ANSI.
  const struct {
    std::string_view sql_mode;
    TextModes modes;
  } cases[] = {
      {"STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION", {}},
      {"", {}},
      {"REAL_AS_FLOAT,PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,ANSI", {.ansi_quotes = true}},
      {"NO_BACKSLASH_ESCAPES", {.no_backslash_escapes = true}},
      {"ansi_quotes, no_backslash_escapes", {true, true}},
      {"ANSI_QUOTES_X,XNO_BACKSLASH_ESCAPES,ANSI", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(mysql_text_modes(c.sql_mode), c.modes) << c.sql_mode;
}

TEST(Tokenizer, LocatesTokensInCharactersAcrossLines) {
  // 'é' and 日本 are several bytes each but one column per character; "\r\n" is one line break.
  const auto tokens = tokenize("SELECT 'é', 日本\r\n  -- ü\n\tx", Dialect::PostgreSQL);
  std::vector<std::string> seen;
  for (const Token& t : tokens) {
    if (t.kind == TokenKind::Whitespace) continue;
    seen.push_back(std::string(t.text) + "@" + std::to_string(t.start.line) + ":" +
                   std::to_string(t.start.column) + "-" + std::to_string(t.end.line) + ":" +
                   std::to_string(t.end.column));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"SELECT@1:1-1:7", "'é'@1:8-1:11", ",@1:11-1:12", "日本@1:13-1:15",
                                            "-- ü@2:3-2:7", "x@3:2-3:3"}));
  // A token spanning lines ends on its last line.
  const auto block = tokenize("/* a\nbc */", Dialect::SQLite);
  EXPECT_EQ(block[0].end, (Location{2, 6}));
}

TEST(Tokenizer, RefusesWhatIsNotClosed) {
  const struct {
    Dialect dialect;
    std::string_view sql;
    QueryError::Kind kind;
    std::string_view message;
  } cases[] = {
      {Dialect::SQLite, "SELECT 'abc", QueryError::Kind::UnterminatedString,
       "Unterminated string literal at Line: 1, Column: 8"},
      {Dialect::PostgreSQL, "SELECT\n  \"abc", QueryError::Kind::UnterminatedQuotedName,
       "Unterminated quoted identifier at Line: 2, Column: 3"},
      {Dialect::MySQL, "SELECT \"abc", QueryError::Kind::UnterminatedString,
       "Unterminated string literal at Line: 1, Column: 8"},
      {Dialect::SqlServer, "SELECT [abc", QueryError::Kind::UnterminatedQuotedName,
       "Unterminated quoted identifier at Line: 1, Column: 8"},
      {Dialect::PostgreSQL, "x /* a /* b */", QueryError::Kind::UnterminatedComment,
       "Unterminated multi-line comment at Line: 1, Column: 3"},
      {Dialect::DuckDB, "é $t$ body $x$", QueryError::Kind::UnterminatedString,
       "Unterminated dollar-quoted string at Line: 1, Column: 3"},
      {Dialect::BigQuery, "'''abc''", QueryError::Kind::UnterminatedString,
       "Unterminated string literal at Line: 1, Column: 1"},
  };
  for (const auto& c : cases) {
    try {
      tokenize(c.sql, c.dialect);
      // Reached when tokenize returns without an error, which would otherwise let the row pass
      // unchecked.
      ADD_FAILURE() << "no error for " << c.sql;
    } catch (const QueryError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.sql;
      EXPECT_EQ(std::string(e.what()), c.message) << c.sql;
    }
  }
}

TEST(Tokenizer, LenientModeRunsAnOpenTokenToTheEnd) {
  // The three tokens are the word, the blank and the open string, which takes in the ";" as well,
  // so no Semicolon token follows.
  const auto tokens = tokenize("SELECT 'abc; x", generic_rules(), true);
  // An ASSERT, because tokens[2] is read next and must exist.
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[2].text, "'abc; x");
}

TEST(Tokenizer, TokensCoverTheTextExactly) {
  const std::string_view sql = "SELECT\u00a0a,\u3000\"b\" -- c\n/* d */ $1;";
  // The two dialects disagree about U+00A0 and U+3000, so the text is cut at different places, yet
  // the pieces must join to the same bytes in both.
  for (const Dialect dialect : {Dialect::PostgreSQL, Dialect::Ansi}) {
    std::string joined;
    for (const Token& t : tokenize(sql, dialect)) joined += t.text;
    EXPECT_EQ(joined, sql);
  }
  EXPECT_EQ(tokenize(sql, Dialect::Ansi)[1].kind, TokenKind::Whitespace);  // U+00A0 is white space
  EXPECT_EQ(tokenize(sql, Dialect::PostgreSQL)[0].text, "SELECT\u00a0a");  // but a name character here
}

}  // namespace
}  // namespace qx::query
