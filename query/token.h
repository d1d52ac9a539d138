#pragma once

#include <cstdint>
#include <string_view>

namespace qx::query {

// Lines and columns count from 1; columns count characters (code points), not bytes.
struct Location {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
  friend bool operator==(const Location&, const Location&) = default;
};

enum class TokenKind : std::uint8_t {
  Whitespace,
  LineComment,
  BlockComment,
  ExecutableComment,  // MySQL's /*! … */ and /*M! … */: the server runs what is inside
  Word,               // an unquoted name or keyword
  QuotedName,         // "…", `…` or […] as the dialect quotes names
  String,             // every string form, prefixes included
  Number,
  Parameter,  // ?, ?1, $1, :name, @name, @@name
  Operator,
  Punctuation,  // ( ) [ ] { } , .
  Semicolon,
};

constexpr bool is_trivia(TokenKind kind) {
  return kind == TokenKind::Whitespace || kind == TokenKind::LineComment || kind == TokenKind::BlockComment;
}

struct Token {
  TokenKind kind;
  std::string_view text;  // the token's source text, quotes and prefixes included
  Location start;
  Location end;  // just past the last character

  bool trivia() const { return is_trivia(kind); }
  bool word() const { return kind == TokenKind::Word || kind == TokenKind::QuotedName; }
  bool is(char c) const { return text.size() == 1 && text[0] == c; }
};

}  // namespace qx::query
