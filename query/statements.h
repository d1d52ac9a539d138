#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "query/dialect.h"
#include "query/token.h"

namespace qx::query {

// Decides which ";" ends a statement. Every ";" does, except inside the body of a routine or trigger
// (CREATE [OR REPLACE | OR ALTER] [TEMP] [DEFINER = …] FUNCTION, PROCEDURE, TRIGGER or EVENT, or ALTER of
// one): there BEGIN and CASE open a block that END closes, and a ";" inside a block belongs to the body, as
// psql and SQLite's own completeness check have it. END IF, END LOOP, END WHILE, END REPEAT and END FOR close
// blocks that were not counted, and BEGIN TRAN[SACTION] or BEGIN WORK opens none.
class StatementSplitter {
 public:
  // Feed every token that is not trivia, in order; true when this one is the ";" that ends a statement.
  bool cuts(const Token& token) {
    if (state_ == State::Other) {  // the common case, inline
      if (token.kind != TokenKind::Semicolon) return false;
      state_ = State::Start;
      depth_ = 0;
      after_assign_ = false;
      return true;
    }
    if (state_ == State::Start && token.kind != TokenKind::Semicolon &&
        (token.kind != TokenKind::Word ||
         ((token.text[0] | 0x20) != 'c' && (token.text[0] | 0x20) != 'e' && (token.text[0] | 0x20) != 'a'))) {
      state_ = State::Other;  // neither CREATE, ALTER nor EXPLAIN
      return false;
    }
    return step(token);
  }

  // Whether every ";" ends the statement from here on, so that a caller may skip to the next one.
  bool plain() const { return state_ == State::Other; }

 private:
  bool step(const Token& token);
  void settle(const Token* next);  // applies a pending BEGIN or END once the token after it is known

  enum class State { Start, Explain, Create, Routine, Other };
  State state_ = State::Start;
  int depth_ = 0;
  bool begin_pending_ = false;
  bool end_pending_ = false;
  bool after_assign_ = false;  // the previous token was "=" or "@" of DEFINER = user@host
};

struct StatementPosition {
  Location start;
  Location end;
  std::size_t begin = 0;  // the same span as byte offsets into the text (end unclamped)
  std::size_t finish = 0;
};

// JSON's largest exact integer: the last statement's end column, so that an editor's selection runs to
// the end of the line whatever follows the last token.
inline constexpr std::uint64_t kLastColumn = 9007199254740991;

// Where each statement starts and ends: the text is cut after every ";" that ends a statement, and each piece
// is trimmed of white space and comments at both ends; a piece with nothing else gives no entry. Calls emit
// for each entry in text order, streaming the tokens, so that a large dump costs no memory. Each entry ends
// where its last token ends. Throws QueryError when the text does not tokenize.
void for_each_statement(std::string_view sql, const DialectRules& rules,
                        const std::function<void(const StatementPosition&)>& emit);

// The same entries as a list, the last one's end column set to kLastColumn.
std::vector<StatementPosition> statement_positions(std::string_view sql, const DialectRules& rules);

}  // namespace qx::query
