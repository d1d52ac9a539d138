#include "query/parser.h"

#include <span>

#include "query/error.h"
#include "query/readonly.h"
#include "query/spacing.h"
#include "query/statements.h"
#include "query/tokenizer.h"

namespace qx::query {
namespace {

std::string canonical(std::span<const Token> tokens) {
  std::string out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (space_before(tokens, i)) out.push_back(' ');
    out += token_text(tokens, i);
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
      if (!token.trivia()) tokens.push_back(token);
  } catch (const QueryError&) {
    return std::nullopt;
  }
  std::vector<Statement> statements;
  StatementSplitter splitter;
  ReadOnlyJudge judge;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= tokens.size(); ++i) {
    if (i < tokens.size() && !splitter.cuts(tokens[i])) {
      judge.feed(tokens[i]);
      continue;
    }
    const std::span<const Token> piece(tokens.data() + begin, i - begin);
    begin = i + 1;
    const auto verdict = judge.end();
    if (piece.empty()) continue;
    if (!verdict.parses) return std::nullopt;
    statements.push_back(Statement{verdict.read_only, canonical(piece)});
  }
  return statements;
}

}  // namespace qx::query
