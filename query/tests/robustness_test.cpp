// Random text built from the characters that matter to SQL lexing, through every dialect: nothing may crash,
// hang or throw anything but QueryError, tokens must cover the text exactly, and every location must match
// one counted independently from the bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "query/commands.h"
#include "query/error.h"
#include "query/formatter.h"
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
        for (const StatementPosition& p : statement_positions(text, rules(dialect))) {
          ASSERT_EQ(p.start, locate(text, p.begin)) << text;
          ASSERT_LE(p.begin, p.finish);
        }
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
      EXPECT_NO_THROW(format_sql(text, rules(dialect)));
    }
  }
}

}  // namespace
}  // namespace qx::query
