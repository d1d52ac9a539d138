#include "query/statements.h"

#include "query/tokenizer.h"

namespace qx::query {

std::vector<StatementPosition> statement_positions(std::string_view sql, const DialectRules& rules) {
  std::vector<StatementPosition> positions;
  Tokenizer tokenizer(sql, rules);
  Token token;
  bool open = false;  // the current piece has a token that is not trivia
  StatementPosition current;
  while (tokenizer.next(token)) {
    if (token.trivia()) continue;
    if (token.kind == TokenKind::Semicolon) {
      if (open) {
        current.end = token.end;
        positions.push_back(current);
        open = false;
      }
      continue;
    }
    if (!open) {
      current.start = token.start;
      open = true;
    }
    current.end = token.end;
  }
  if (open) positions.push_back(current);
  if (!positions.empty()) positions.back().end.column = kLastColumn;
  return positions;
}

}  // namespace qx::query
