#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "query/dialect.h"
#include "query/token.h"

namespace qx::query {

// Unicode white space: ASCII blanks and line breaks, U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000. Returns the byte length of the space at the start of text, or 0.
std::size_t unicode_space_length(std::string_view text);

// The number of characters in n bytes of UTF-8: the bytes that are not continuation bytes.
std::uint64_t characters(const char* bytes, std::size_t n);

// Splits SQL text into tokens by one dialect's rules, one token at a time so that a large dump is never held
// as a token list. Strict mode throws QueryError for an unterminated string, quoted name or comment; lenient
// mode (the formatter's) lets such a token run to the end of the text instead.
class Tokenizer {
 public:
  Tokenizer(std::string_view text, const DialectRules& rules, bool lenient = false, bool locations = true)
      : text_(text), rules_(rules), lenient_(lenient), locations_(locations) {}

  // Fills token with the next token; false at the end of the text. Without locations (see the
  // constructor), the token's start and end are left at line 1, column 1, and the caller asks for the few
  // it needs through marks.
  bool next(Token& token);

  // The same without filling a token: only the kind; text() and the marks tell the rest when asked.
  bool next_kind(TokenKind& kind);
  std::string_view text() const { return text_.substr(token_begin_, pos_ - token_begin_); }

  // Passes ASCII white space without reporting it: trivia, whatever follows it.
  void skip_blanks() {
    for (const std::size_t size = text_.size(); pos_ < size;) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\f' || c == '\v')
        ++pos_;
      else if (c == '\n' || c == '\r')
        advance();
      else
        break;
    }
  }

  // A byte offset with the line it lies on, to be located later. Marks must be located in text order.
  struct Mark {
    std::size_t offset;
    std::uint64_t line;
    std::size_t line_begin;
  };
  // Passes the tokens up to and including the next ";" without reporting them, setting last to the end of the
  // last one that is not trivia (the ";" itself when there is one). False when the text ends first.
  bool skip_to_semicolon(Mark& last);

  Mark start_mark() const { return Mark{token_begin_, token_line_, token_line_begin_}; }  // of the last token
  Mark end_mark() const { return Mark{pos_, line_, line_begin_}; }
  Location locate(const Mark& mark) {
    if (counted_at_ < mark.line_begin) {
      counted_at_ = mark.line_begin;
      counted_column_ = 1;
    }
    const std::uint64_t column =
        counted_column_ + characters(text_.data() + counted_at_, mark.offset - counted_at_);
    counted_at_ = mark.offset;
    counted_column_ = column;
    return Location{mark.line, column};
  }

 private:
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  bool at_end() const { return pos_ >= text_.size(); }
  bool starts_with(std::string_view s) const { return starts_at(pos_, s); }
  bool starts_at(std::size_t at, std::string_view s) const { return text_.substr(at, s.size()) == s; }
  // Positions are tracked lazily: scanning only notes line breaks, and a column is counted when a token
  // boundary needs one, from the last counted column on the same line, so each byte is counted once.
  void advance() {
    const char c = text_[pos_];
    if (c == '\n' || c == '\r') note_break(pos_);
    ++pos_;
  }
  void advance_ascii(std::size_t n) { pos_ += n; }  // n bytes that are not line breaks
  void note_break(std::size_t at) {
    // "\r\n" is one line break, taken at its '\n'.
    if (text_[at] == '\r' && at + 1 < text_.size() && text_[at + 1] == '\n') return;
    ++line_;
    line_begin_ = at + 1;
  }
  bool unicode_space() const;
  void begin_token(std::size_t at) {
    token_begin_ = at;
    token_line_ = line_;
    token_line_begin_ = line_begin_;
  }

  TokenKind scan();
  TokenKind scan_space();
  TokenKind scan_string(char quote);
  TokenKind scan_word_or_prefixed();
  void scan_line_comment();
  void scan_block_comment();
  void scan_quoted(char close, bool backslash, bool is_name);
  void scan_triple(char quote, bool backslash);
  bool try_dollar_quote();
  void scan_number();
  void scan_word();
  void scan_operator();
  bool string_prefix(std::size_t& prefix, bool& backslash, bool& triple, char& quote, bool& is_name) const;
  [[noreturn]] void fail(int what);

  std::string_view text_;
  const DialectRules& rules_;
  bool lenient_;
  bool locations_;
  std::size_t pos_ = 0;
  std::size_t token_begin_ = 0;
  std::uint64_t token_line_ = 1;
  std::size_t token_line_begin_ = 0;
  std::uint64_t line_ = 1;
  std::size_t line_begin_ = 0;  // byte offset where line_ starts
  std::size_t counted_at_ = 0;  // a byte offset on line_ whose column is known
  std::uint64_t counted_column_ = 1;
  Location last_end_;  // where the previous token ended: the next one's start
};

// The whole text as tokens (tests and small texts).
std::vector<Token> tokenize(std::string_view text, const DialectRules& rules, bool lenient = false);
inline std::vector<Token> tokenize(std::string_view text, Dialect dialect) {
  return tokenize(text, rules(dialect));
}

}  // namespace qx::query
