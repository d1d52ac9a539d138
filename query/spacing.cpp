#include "query/spacing.h"

#include <algorithm>

#include "query/keywords.h"

namespace qx::query {
namespace {

// Keywords after which "(" opens a list or a subquery, not a call's arguments.
constexpr std::string_view kOpenListAfter[] = {
    "ALL",        "AND",       "ANY",     "AS",     "BETWEEN", "BY",     "CHECK",     "CONFLICT", "DO",
    "ELSE",       "EXCEPT",    "EXISTS",  "FILTER", "FROM",    "IN",     "INTERSECT", "INTO",     "IS",
    "JOIN",       "KEY",       "LATERAL", "LIKE",   "NOT",     "ON",     "OR",        "OVER",     "RECURSIVE",
    "REFERENCES", "RETURNING", "SELECT",  "SET",    "SOME",    "TABLE",  "THEN",      "UNION",    "UNIQUE",
    "USING",      "VALUES",    "WHEN",    "WHERE",  "WITH",    "WITHIN",
};

// Keywords after which a name is a table's, so that "(" after it opens a column list.
constexpr std::string_view kTableNameAfter[] = {"EXISTS", "INTO", "ON", "REFERENCES", "TABLE", "VIEW"};

// Upper-cased keywords that MySQL, whose table names can be case-sensitive, does not reserve.
constexpr std::string_view kUnreservedInMysql[] = {"BEGIN",    "COMMIT",  "CONFLICT", "DO",     "FILTER",
                                                   "FUNCTION", "NOTHING", "NULLS",    "OFFSET", "RETURNING",
                                                   "ROLLBACK", "SOME",    "TRUNCATE", "VIEW",   "WITHIN"};

// Keywords after which the next word is a name, never a keyword to upper-case.
constexpr std::string_view kNameAfter[] = {"FROM", "INTO", "JOIN", "TABLE", "UPDATE"};

bool opens_operand(const Token& t) {
  return t.kind == TokenKind::Operator || t.is('(') || t.is(',') || t.is('[') ||
         (t.kind == TokenKind::Word && is_upper_keyword(t.text));
}

}  // namespace

bool is_function_call(std::span<const Token> tokens, std::size_t i) {
  if (i + 1 >= tokens.size() || !tokens[i + 1].is('(') || !tokens[i].word()) return false;
  if (word_in(tokens[i], kOpenListAfter)) return false;
  return i == 0 || !word_in(tokens[i - 1], kTableNameAfter);
}

bool space_before(std::span<const Token> tokens, std::size_t i) {
  if (i == 0) return false;
  const Token& prev = tokens[i - 1];
  const Token& cur = tokens[i];
  // Pairs that would read back as other tokens when joined: a comment ("--", "/*"), an escaped bracket in a
  // [name] ("]]"), or a number that swallows a dot.
  const char last = prev.text.back(), first = cur.text.front();
  if ((last == '-' && first == '-') || (last == '/' && first == '*') || (last == ']' && first == ']') ||
      (prev.kind == TokenKind::Number && first == '.') || (last == '.' && cur.kind == TokenKind::Number))
    return true;
  if (cur.is(',') || cur.is(')') || cur.is(']') || cur.kind == TokenKind::Semicolon) return false;
  if (cur.is('.') || prev.is('.') || prev.is('(') || prev.is('[')) return false;
  if (cur.text == "::" || prev.text == "::") return false;
  if (cur.is('(')) return !is_function_call(tokens, i - 1) || !prev.word();
  if (cur.is('[')) return !(prev.word() || prev.is(')') || prev.is(']'));
  // A sign sticks to its operand, but never to another operator: "- -1" must not become a comment, nor
  // "+" and "-" one operator.
  if ((prev.is('-') || prev.is('+')) && prev.kind == TokenKind::Operator && cur.kind != TokenKind::Operator &&
      (i < 2 || opens_operand(tokens[i - 2])))
    return false;
  return true;
}

std::string token_text(std::span<const Token> tokens, std::size_t i) {
  const Token& t = tokens[i];
  if (t.kind != TokenKind::Word || !is_upper_keyword(t.text)) return std::string(t.text);
  const bool qualified = (i > 0 && tokens[i - 1].is('.')) || (i + 1 < tokens.size() && tokens[i + 1].is('.'));
  const bool if_exists =
      equals_upper(t.text, "IF") && i + 1 < tokens.size() &&
      (equals_upper(tokens[i + 1].text, "EXISTS") || equals_upper(tokens[i + 1].text, "NOT"));
  const bool named = i > 0 && word_in(tokens[i - 1], kNameAfter) && !if_exists;
  // A word that MySQL lets name a table, in a list of names (FROM a, view): its case may matter there.
  const bool listed = i > 0 && tokens[i - 1].is(',') && word_in(t, kUnreservedInMysql);
  if (qualified || named || listed || is_function_call(tokens, i)) return std::string(t.text);
  return to_upper(t.text);
}

}  // namespace qx::query
