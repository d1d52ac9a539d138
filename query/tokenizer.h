#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "query/dialect.h"
#include "query/token.h"

namespace qx::query {

// Splits SQL text into tokens by one dialect's rules, one token at a time so that a large dump is never held
// as a token list. Strict mode throws QueryError for an unterminated string, quoted name or comment; lenient
// mode (the formatter's) lets such a token run to the end of the text instead.
class Tokenizer {
 public:
  Tokenizer(std::string_view text, const DialectRules& rules, bool lenient = false)
      : text_(text), rules_(rules), lenient_(lenient) {}

  // Fills token with the next token; false at the end of the text.
  bool next(Token& token);

 private:
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  bool at_end() const { return pos_ >= text_.size(); }
  bool starts_with(std::string_view s) const { return starts_at(pos_, s); }
  bool starts_at(std::size_t at, std::string_view s) const { return text_.substr(at, s.size()) == s; }
  std::size_t char_length() const;
  void advance();                    // one character, keeping line and column
  void advance_ascii(std::size_t n);  // n ASCII characters that are not line breaks
  bool unicode_space() const;

  void scan_line_comment();
  void scan_block_comment(const Location& start);
  void scan_quoted(char close, bool backslash, bool is_name, const Location& start);
  void scan_triple(char quote, bool backslash, const Location& start);
  bool try_dollar_quote(const Location& start);
  void scan_number();
  void scan_word();
  void scan_operator();
  bool string_prefix(std::size_t& prefix, bool& backslash, bool& triple, char& quote, bool& is_name) const;
  [[noreturn]] void fail(int what, const Location& start) const;

  std::string_view text_;
  const DialectRules& rules_;
  bool lenient_;
  std::size_t pos_ = 0;
  Location loc_;
};

// The whole text as tokens (tests and small texts).
std::vector<Token> tokenize(std::string_view text, const DialectRules& rules, bool lenient = false);
inline std::vector<Token> tokenize(std::string_view text, Dialect dialect) { return tokenize(text, rules(dialect)); }

// Unicode white space: ASCII blanks and line breaks, U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000. Returns the byte length of the space at the start of text, or 0.
std::size_t unicode_space_length(std::string_view text);

}  // namespace qx::query
