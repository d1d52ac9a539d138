// Random text built from the characters that matter to SQL lexing, through every dialect: nothing may crash,
// hang or throw anything but QueryError, tokens must cover the text exactly, and every location must match
// one counted independently from the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "query/commands.h"
#include "query/error.h"
#include "query/formatter.h"
#include "query/keywords.h"
#include "query/parser.h"
#include "query/statements.h"
#include "query/tokenizer.h"

namespace qx::query {
namespace {

constexpr Dialect kDialects[] = {Dialect::SQLite,    Dialect::PostgreSQL, Dialect::MySQL,
                                 Dialect::SqlServer, Dialect::ClickHouse, Dialect::BigQuery,
                                 Dialect::Ansi,      Dialect::Databricks, Dialect::DuckDB};

std::string random_text(std::mt19937& random) {
  static const std::string_view kPieces[] = {
      "'",  "\"",     "`",      "[",       "]",     "$",   "$a$",    "$$",      "--",      "-- ",  "#",  "/*",
      "*/", "/*!",    ";",      "\\",      "\n",    "\r",  " ",      "\t",      "E",       "r",    "b",  "U&",
      "x",  "1",      ".5",     "e3",      "é",     "日",  "\u00a0", "(",       ")",       ",",    ":",  "?",
      "@",  "SELECT", "CREATE", "TRIGGER", "BEGIN", "END", "INSERT", "EXPLAIN", "ANALYZE", "WITH", "'''"};
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1), length(0, 24);
  std::string text;
  for (std::size_t n = length(random); n > 0; --n) text += kPieces[piece(random)];
  return text;
}

// The location of a byte offset counted the plain way.
Location locate(std::string_view text, std::size_t offset) {
  Location at;
  for (std::size_t i = 0; i < offset; ++i) {
    const char c = text[i];
    if (c == '\n' || (c == '\r' && !(i + 1 < text.size() && text[i + 1] == '\n'))) {
      ++at.line;
      at.column = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++at.column;
    }
  }
  return at;
}

// Statement spans as byte offsets, found by a plain walk over every token.
using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
Spans walk_statements(std::string_view text, Dialect dialect) {
  Spans walked;
  StatementSplitter splitter;
  std::size_t begin = std::string::npos, finish = 0;
  for (const Token& t : tokenize(text, dialect)) {
    if (t.trivia()) continue;
    const auto offset = static_cast<std::size_t>(t.text.data() - text.data());
    const bool cut = splitter.cuts(t);
    if (cut && begin == std::string::npos) continue;
    if (begin == std::string::npos) begin = offset;
    finish = offset + t.text.size();
    if (cut) {
      walked.emplace_back(begin, finish);
      begin = std::string::npos;
    }
  }
  if (begin != std::string::npos) walked.emplace_back(begin, finish);
  return walked;
}

TEST(Robustness, RandomTextTokenizesExactlyOrFailsCleanly) {
  std::mt19937 random(20261214);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_text(random);
    for (Dialect dialect : kDialects) {
      std::vector<Token> tokens;
      try {
        tokens = tokenize(text, dialect);
      } catch (const QueryError&) {
        tokens = tokenize(text, rules(dialect), true);  // the lenient form must then cover the text
      }
      std::size_t offset = 0;
      for (const Token& t : tokens) {
        ASSERT_FALSE(t.text.empty()) << text;
        ASSERT_EQ(static_cast<std::size_t>(t.text.data() - text.data()), offset) << text;
        ASSERT_EQ(t.start, locate(text, offset)) << text;
        offset += t.text.size();
        ASSERT_EQ(t.end, locate(text, offset)) << text;
      }
      ASSERT_EQ(offset, text.size()) << text;

      try {
        // The positions skip through statements; a plain walk over every token must find the same spans.
        const Spans walked = walk_statements(text, dialect);
        std::vector<std::pair<std::size_t, std::size_t>> found;
        for (const StatementPosition& p : statement_positions(text, rules(dialect))) {
          ASSERT_EQ(p.start, locate(text, p.begin)) << text;
          found.emplace_back(p.begin, p.finish);
        }
        ASSERT_EQ(found, walked) << text;
      } catch (const QueryError&) {
      }
      const auto kind = [&] {
        for (std::string_view name : {"SQLite", "PostgreSQL", "MySQL", "MSSQL", "ClickHouse", "BigQuery",
                                      "Trino", "Databricks", "DuckDB"})
          if (dialect_for_kind(name) == dialect) return name;
        return std::string_view();
      }();
      EXPECT_NO_THROW(minify_command(kind, text)) << text;
      EXPECT_NO_THROW(statement_readonly_command(kind, text)) << text;
      // The streamed judgment, which stops at the first write, agrees with judging every parsed statement.
      const auto parsed = parse_statements(text, rules(dialect));
      const bool reads = parsed && std::all_of(parsed->begin(), parsed->end(),
                                               [](const Statement& s) { return s.read_only; });
      EXPECT_EQ(statement_readonly(dialect, text), reads) << text;
      EXPECT_NO_THROW(format_sql(text, rules(dialect)));
    }
  }
}

TEST(Robustness, DeepNestingCostsLinearWorkAndOutput) {
  const std::string deep = std::string(16000, '(') + "1" + std::string(16000, ')');
  // Indentation stops growing past a depth: each of the ~32,000 lines holds at most 64 blanks and a bracket.
  const std::string formatted = format_sql("select " + deep);
  EXPECT_LT(formatted.size(), 70 * deep.size());
  EXPECT_EQ(std::count(formatted.begin(), formatted.end(), '('), 16000);
  EXPECT_TRUE(statement_readonly(Dialect::PostgreSQL, "select " + deep));
  EXPECT_FALSE(statement_readonly(Dialect::PostgreSQL, "select " + deep + ")"));
  EXPECT_EQ(minify_sql(Dialect::PostgreSQL, "select " + deep), "SELECT " + deep + ";");
}

// The significant tokens of text[begin, end) as the whole text tokenizes, words in upper case: what the
// canonical form must keep. (A piece re-tokenized alone may differ: in MySQL a final "--" is a comment.)
std::vector<std::string> significant(std::string_view text, Dialect dialect, std::size_t begin = 0,
                                     std::size_t end = std::string_view::npos) {
  std::vector<std::string> out;
  for (const Token& t : tokenize(text, dialect)) {
    const auto offset = static_cast<std::size_t>(t.text.data() - text.data());
    if (t.trivia() || offset < begin || offset >= end) continue;
    out.push_back(t.kind == TokenKind::Word ? to_upper(t.text) : std::string(t.text));
  }
  while (!out.empty() && out.back() == ";") out.pop_back();
  return out;
}

void expect_canonical_keeps_tokens(std::string_view text, Dialect dialect) {
  const auto statements = parse_statements(text, rules(dialect));
  if (!statements) return;
  const auto pieces = statement_positions(text, rules(dialect));
  ASSERT_EQ(statements->size(), pieces.size()) << text;
  for (std::size_t i = 0; i < pieces.size(); ++i)
    EXPECT_EQ(significant((*statements)[i].canonical, dialect),
              significant(text, dialect, pieces[i].begin, pieces[i].finish))
        << text;
}

// The statement positions pass whole stretches between semicolons unread; the bytes here sit where a quote or
// comment might start inside another token ("#-", "|/", "a$", a string's prefix after a number). A walk over
// every token must find the same spans, or the same error.
TEST(Robustness, StatementPositionsMatchATokenWalkOrFailAlike) {
  static const std::string_view kPieces[] = {
      "'",  "\"", "`", "[", "$", "$a$", "--", "-", "/", "*", "#",  "|", "!",      ";", "\\", "\n", "\r", " ",
      "\t", "\f", "E", "r", "b", "U&",  "N",  "x", "a", "0", "1e", "é", "\u00a0", "(", ",",  "@",  ":"};
  std::mt19937 random(1214);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1), length(0, 30);
  // Spans as text, or the error's text.
  const auto outcome = [](auto run) {
    try {
      std::string spans;
      for (const auto& [begin, finish] : run())
        spans += std::to_string(begin) + "-" + std::to_string(finish) + " ";
      return spans;
    } catch (const QueryError& e) {
      return std::string("error: ") + e.what();
    }
  };
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (std::size_t n = length(random); n > 0; --n) text += kPieces[piece(random)];
    for (Dialect dialect : kDialects) {
      const std::string walked = outcome([&] { return walk_statements(text, dialect); });
      const std::string found = outcome([&] {
        Spans spans;
        for (const StatementPosition& p : statement_positions(text, rules(dialect)))
          spans.emplace_back(p.begin, p.finish);
        return spans;
      });
      ASSERT_EQ(found, walked) << static_cast<int>(dialect) << ": " << text;
    }
  }
}

TEST(Robustness, LongTextsLocateLikeShortOnes) {
  // Long enough for the wide scans of strings and of columns (several thousand characters on one line).
  std::string text = "SELECT '";
  for (int i = 0; i < 300; ++i) text += "ab'' é\\n日c\r\n";
  text += "', \"";
  for (int i = 0; i < 3000; ++i) text += i % 7 ? "é" : "x";
  text += "\" y -- ü\n z";
  for (Dialect dialect : {Dialect::PostgreSQL, Dialect::MySQL}) {
    std::size_t offset = 0;
    for (const Token& t : tokenize(text, dialect)) {
      ASSERT_EQ(t.start, locate(text, offset));
      offset += t.text.size();
      ASSERT_EQ(t.end, locate(text, offset));
    }
    EXPECT_EQ(offset, text.size());
  }
  std::uint64_t lead_bytes = 0;
  for (char c : text) lead_bytes += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  EXPECT_EQ(characters(text.data(), text.size()), lead_bytes);
}

TEST(Robustness, CharacterCountsOfEverySpanLength) {
  // Every length around the sixteen-byte blocks and their masked tail, from offsets that split characters.
  std::string text;
  for (int i = 0; i < 400; ++i) text += i % 3 ? "aé日" : "x";
  for (std::size_t from : {0, 1, 2, 5}) {
    std::uint64_t lead_bytes = 0;
    for (std::size_t n = 0; from + n <= 700; ++n) {
      ASSERT_EQ(characters(text.data() + from, n), lead_bytes) << from << "+" << n;
      lead_bytes += (static_cast<unsigned char>(text[from + n]) & 0xC0) != 0x80;
    }
  }
}

TEST(Robustness, CanonicalFormKeepsEveryTokenOfTheCorpora) {
  const struct {
    const char* file;
    Dialect dialect;
  } corpora[] = {{"sqlite.sql", Dialect::SQLite},
                 {"postgres.sql", Dialect::PostgreSQL},
                 {"mariadb.sql", Dialect::MySQL}};
  for (const auto& corpus : corpora) {
    std::ifstream in(std::string(QX_QUERY_CORPUS) + "/" + corpus.file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty()) << corpus.file;
    ASSERT_TRUE(parse_statements(text, rules(corpus.dialect))) << corpus.file;
    expect_canonical_keeps_tokens(text, corpus.dialect);
  }
}

TEST(Robustness, CanonicalFormOfRandomStatementsKeepsEveryToken) {
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = "SELECT " + random_text(random);
    for (Dialect dialect : kDialects) expect_canonical_keeps_tokens(text, dialect);
  }
}

TEST(Robustness, FormattingKeepsEveryToken) {
  std::mt19937 random(11);
  FormatOptions one_line;
  one_line.one_line = true;
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_text(random);
    for (Dialect dialect : kDialects) {
      try {
        tokenize(text, dialect);
      } catch (const QueryError&) {
        continue;  // laid out as far as it goes; nothing to compare
      }
      const auto formatted = [&](const FormatOptions& options) {
        try {
          return significant(format_sql(text, rules(dialect), options), dialect);
        } catch (const QueryError& e) {
          return std::vector<std::string>{e.what()};
        }
      };
      EXPECT_EQ(formatted({}), significant(text, dialect)) << text;
      EXPECT_EQ(formatted(one_line), significant(text, dialect)) << text;
    }
  }
}

}  // namespace
}  // namespace qx::query
