#include "query/statements.h"

#include "query/keywords.h"
#include "query/tokenizer.h"

namespace qx::query {

bool StatementSplitter::cuts(const Token& token) {
  const auto is = [&](std::string_view upper) {
    return token.kind == TokenKind::Word && equals_upper(token.text, upper);
  };
  if (token.kind == TokenKind::Semicolon) {
    if (state_ == State::Body && !after_end_) {
      after_semicolon_ = true;
      after_end_ = false;
      return false;
    }
    state_ = State::Start;
    after_semicolon_ = after_end_ = false;
    return true;
  }
  switch (state_) {
    case State::Start:
      state_ = is("CREATE") ? State::Create : is("EXPLAIN") ? State::Explain : State::Other;
      break;
    case State::Explain:
      state_ = is("CREATE") ? State::Create : State::Other;
      break;
    case State::Create:
      if (is("TRIGGER"))
        state_ = State::Trigger;
      else if (!is("TEMP") && !is("TEMPORARY") && !is("OR") && !is("REPLACE"))
        state_ = State::Other;
      break;
    case State::Trigger:
      if (is("BEGIN")) state_ = State::Body;
      break;
    case State::Body:
    case State::Other:
      break;
  }
  after_end_ = after_semicolon_ && is("END");
  after_semicolon_ = false;
  return false;
}

std::vector<StatementPosition> statement_positions(std::string_view sql, const DialectRules& rules) {
  std::vector<StatementPosition> positions;
  Tokenizer tokenizer(sql, rules);
  const auto offset = [&](const Token& t) { return static_cast<std::size_t>(t.text.data() - sql.data()); };
  StatementSplitter splitter;
  Token token;
  bool open = false;  // the current piece has a token that is not trivia
  StatementPosition current;
  while (tokenizer.next(token)) {
    if (token.trivia()) continue;
    if (splitter.cuts(token)) {
      if (open) {
        current.end = token.end;
        current.finish = offset(token) + token.text.size();
        positions.push_back(current);
        open = false;
      }
      continue;
    }
    if (!open) {
      current.start = token.start;
      current.begin = offset(token);
      open = true;
    }
    current.end = token.end;
    current.finish = offset(token) + token.text.size();
  }
  if (open) positions.push_back(current);
  if (!positions.empty()) positions.back().end.column = kLastColumn;
  return positions;
}

}  // namespace qx::query
