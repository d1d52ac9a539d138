#include "query/statements.h"

#include "query/keywords.h"
#include "query/tokenizer.h"

namespace qx::query {

bool StatementSplitter::step(const Token& token) {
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

void for_each_statement(std::string_view sql, const DialectRules& rules,
                        const std::function<void(const StatementPosition&)>& emit) {
  // Only the ends of each piece are ever located, so the tokenizer keeps no locations of its own.
  Tokenizer tokenizer(sql, rules, false, false);
  StatementSplitter splitter;
  Token token;
  bool open = false;  // the current piece has a token that is not trivia
  Tokenizer::Mark first{}, last{};
  const auto close = [&] {
    StatementPosition position;
    position.start = tokenizer.locate(first);
    position.end = tokenizer.locate(last);
    position.begin = first.offset;
    position.finish = last.offset;
    emit(position);
    open = false;
  };
  TokenKind kind;
  while (tokenizer.next_kind(kind)) {
    if (kind == TokenKind::Whitespace || kind == TokenKind::LineComment || kind == TokenKind::BlockComment)
      continue;
    token.kind = kind;
    token.text = tokenizer.text();
    const bool cut = splitter.cuts(token);
    if (cut && !open) continue;  // a lone ";"
    if (!open) {
      first = tokenizer.start_mark();
      open = true;
    }
    last = tokenizer.end_mark();
    if (cut) close();
  }
  if (open) close();
}

std::vector<StatementPosition> statement_positions(std::string_view sql, const DialectRules& rules) {
  std::vector<StatementPosition> positions;
  for_each_statement(sql, rules, [&](const StatementPosition& p) { positions.push_back(p); });
  if (!positions.empty()) positions.back().end.column = kLastColumn;
  return positions;
}

}  // namespace qx::query
