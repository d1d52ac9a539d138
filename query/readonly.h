#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "query/dialect.h"
#include "query/token.h"

namespace qx::query {

// Judges whether one statement only reads, from its tokens as they stream by, keeping only the open
// brackets and a few tokens of context, so that a text of any size costs no more memory than its nesting.
//
// Statement kinds that only read: queries (SELECT, WITH, VALUES, TABLE, FROM-first, a bracketed query),
// OPEN/FETCH/CLOSE of a cursor, SHOW, USE, DESCRIBE, EXPLAIN (of a statement that writes only without
// ANALYZE, which runs it) and LIST. Inside a query, words are judged where they stand, so that a table or
// column named call, copy, merge or update still reads. A query writes when it holds INTO (SELECT … INTO
// makes a table or a file), a data-changing statement where a statement can stand (a WITH part, the
// statement after the WITH list), row locks (FOR UPDATE, FOR [NO KEY] UPDATE, FOR [KEY] SHARE, LOCK IN
// SHARE MODE), an executable comment, whose content the server runs, or a call of one of the dialect's
// writing functions (writing_functions).
class ReadOnlyJudge {
 public:
  // `writing` names functions, in lower case, whose call makes a query write.
  explicit ReadOnlyJudge(std::span<const std::string_view> writing = {}) : writing_(writing) {}

  // Feeds the statement's next token: no white space, no comments but executable ones, no ";" that ends it.
  void feed(const Token& token);

  // Known already to write or not to parse: nothing fed later changes the read-only answer.
  bool writes() const { return writes_ || !parses_; }

  // Ends the statement fed so far and gets ready for the next one. The answers for it: whether it parses
  // (it starts with a word that begins a statement and its brackets match; brackets are followed to the end
  // even once the statement is known to write) and whether it only reads (true for no tokens at all).
  struct Verdict {
    bool parses;
    bool read_only;
  };
  Verdict end();

 private:
  enum class Phase { Start, Query, Explain, Reads };
  struct Seen {  // a token of the statement's recent past
    TokenKind kind = TokenKind::Whitespace;
    std::string_view text;
    bool is(char c) const { return text.size() == 1 && text[0] == c; }
    bool word() const { return kind == TokenKind::Word || kind == TokenKind::QuotedName; }
  };

  void start(const Token& token);
  void query(const Token& token);
  void explain(const Token& token);
  bool statement_may_stand() const;
  bool calls_writing_function() const;
  bool names_writing_function(const Seen& name, char escape) const;

  std::span<const std::string_view> writing_;

  bool parses_ = true;
  bool writes_ = false;
  std::string open_;  // the open brackets, innermost last
  Phase phase_ = Phase::Start;
  // Query context.
  bool with_ = false;            // the query starts with WITH
  bool pending_change_ = false;  // INSERT, UPDATE, … where a statement may stand; a name after it confirms
  bool pending_for_ = false;     // FOR [NO] [KEY], waiting for UPDATE or SHARE
  int lock_step_ = 0;            // LOCK (1), IN (2), then SHARE
  Seen prev_, prev2_, prev3_;
  // EXPLAIN context.
  bool analyze_ = false;
  bool paren_pending_ = false;     // "(" that opens either the options or a bracketed query
  std::size_t paren_depth_ = 0;    // open brackets with that "(" counted
  std::size_t options_depth_ = 0;  // open brackets when inside the options list, else 0
  bool analyze_option_pending_ = false;
};

// Functions a query may call that write even where the server's read-only mode holds, or that turn the
// mode off: PostgreSQL's set_config, its large-object writers and every dblink function that reaches
// another session. Lower case.
std::span<const std::string_view> writing_functions(Dialect dialect);

}  // namespace qx::query
