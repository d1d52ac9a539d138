#include "query/parser.h"

#include <algorithm>
#include <span>
#include <vector>

#include "query/error.h"
#include "query/readonly.h"
#include "query/spacing.h"
#include "query/statements.h"
#include "query/tokenizer.h"

namespace qx::query {
namespace {

// An optimizer hint, /*+ … */, steers how the server runs the statement, so the canonical form keeps it
// where it stands; it is neither part of the statement's grammar nor a cut.
bool is_hint(const Token& token) {
  return token.kind == TokenKind::BlockComment && token.text.starts_with("/*+");
}

std::string canonical(std::span<const Token> tokens) {
  // Spacing and keyword case are judged on the statement without its hints, as if they were not there:
  // "FROM /*+ … */ user" still names a table.
  std::vector<Token> grammar;
  for (const Token& token : tokens)
    if (!is_hint(token)) grammar.push_back(token);
  std::string out;
  bool after_hint = false;
  std::size_t i = 0;
  for (const Token& token : tokens) {
    if (is_hint(token)) {
      if (!out.empty()) out.push_back(' ');
      out += token.text;
      after_hint = true;
      continue;
    }
    if (after_hint || space_before(grammar, i)) out.push_back(' ');
    out += token_text(grammar, i);
    after_hint = false;
    ++i;
  }
  return out;
}

}  // namespace

std::optional<std::vector<Statement>> parse_statements(std::string_view sql, const DialectRules& rules) {
  std::vector<Token> tokens;
  try {
    Tokenizer tokenizer(sql, rules, false, false);
    Token token;
    while (tokenizer.next(token))
      if (!token.trivia() || is_hint(token)) tokens.push_back(token);
  } catch (const QueryError&) {
    return std::nullopt;
  }
  std::vector<Statement> statements;
  StatementSplitter splitter;
  ReadOnlyJudge judge;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= tokens.size(); ++i) {
    if (i < tokens.size() && is_hint(tokens[i])) continue;
    if (i < tokens.size() && !splitter.cuts(tokens[i])) {
      judge.feed(tokens[i]);
      continue;
    }
    const std::span<const Token> piece(tokens.data() + begin, i - begin);
    begin = i + 1;
    const auto verdict = judge.end();
    // A hint steers the statement it stands in; with none around it, it is a comment like any other.
    if (std::ranges::all_of(piece, is_hint)) continue;
    if (!verdict.parses) return std::nullopt;
    statements.push_back(Statement{verdict.read_only, canonical(piece)});
  }
  return statements;
}

}  // namespace qx::query
