#include "query/statements.h"

#include "query/keywords.h"
#include "query/tokenizer.h"

namespace qx::query {

namespace {

constexpr std::string_view kRoutines[] = {"EVENT", "FUNCTION", "PROCEDURE", "TRIGGER"};
constexpr std::string_view kBeforeRoutine[] = {
    "AGGREGATE", "ALTER", "CONSTRAINT", "CURRENT_USER", "DEFINER", "OR", "REPLACE", "TEMP", "TEMPORARY"};
constexpr std::string_view kUncountedEnds[] = {"FOR", "IF", "LOOP", "REPEAT", "WHILE"};
constexpr std::string_view kTransactions[] = {"DISTRIBUTED", "TRAN", "TRANSACTION", "WORK"};

}  // namespace

void StatementSplitter::settle(const Token* next) {
  if (begin_pending_ && !(next && word_in(*next, kTransactions))) ++depth_;
  if (end_pending_ && !(next && word_in(*next, kUncountedEnds)) && depth_ > 0) --depth_;
  begin_pending_ = end_pending_ = false;
}

bool StatementSplitter::step(const Token& token) {
  if (token.kind == TokenKind::Semicolon) {
    if (state_ == State::Routine) {
      if (begin_pending_) begin_pending_ = false;  // "BEGIN;" starts a transaction, not a block
      settle(nullptr);
      if (depth_ > 0) return false;
    }
    state_ = State::Start;
    depth_ = 0;
    after_assign_ = false;
    return true;
  }
  switch (state_) {
    case State::Start:
      // ALTER too: SQL Server's ALTER PROCEDURE and MySQL's ALTER EVENT … DO carry a whole body.
      state_ = word_is(token, "CREATE") || word_is(token, "ALTER") ? State::Create
               : word_is(token, "EXPLAIN")                         ? State::Explain
                                                                   : State::Other;
      break;
    case State::Explain:
      state_ = word_is(token, "CREATE") ? State::Create : State::Other;
      break;
    case State::Create: {
      const bool assign = token.is('=') || token.is('@');
      if (word_in(token, kRoutines)) {
        state_ = State::Routine;
      } else if (!(word_in(token, kBeforeRoutine) || assign || token.kind == TokenKind::Parameter ||
                   token.kind == TokenKind::QuotedName || token.kind == TokenKind::String ||
                   (after_assign_ && token.kind == TokenKind::Word))) {
        state_ = State::Other;
      }
      after_assign_ = assign;
      break;
    }
    case State::Routine: {
      const bool ends_block = end_pending_;  // the word after END (END CASE, END IF, a label) opens nothing
      settle(&token);
      if (ends_block && !word_is(token, "END")) break;
      if (word_is(token, "BEGIN"))
        begin_pending_ = true;
      else if (word_is(token, "CASE"))
        ++depth_;
      else if (word_is(token, "END"))
        end_pending_ = true;
      break;
    }
    case State::Other:
      break;
  }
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
  for (; tokenizer.skip_blanks(), tokenizer.next_kind(kind);) {
    if (is_trivia(kind)) continue;
    token.kind = kind;
    token.text = tokenizer.text();
    const bool cut = splitter.cuts(token);
    if (cut && !open) continue;  // a lone ";"
    if (!open) {
      first = tokenizer.start_mark();
      open = true;
    }
    last = tokenizer.end_mark();
    if (cut) {
      close();
    } else if (splitter.plain()) {
      // Nothing but the next ";" matters to this statement now: pass its tokens without reporting them.
      if (!tokenizer.skip_to_semicolon(last)) break;
      token.kind = TokenKind::Semicolon;
      token.text = tokenizer.text();
      splitter.cuts(token);
      close();
    }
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
