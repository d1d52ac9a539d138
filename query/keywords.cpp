/*
 * Answers keyword questions by folding a word to ASCII upper case in a stack buffer and
 * binary-searching a sorted table. One table serves recognition, the other the choice of words to
 * write in upper case. Both lookups share one helper and keep no state between calls.
 */
#include "query/keywords.h"

#include <algorithm>
#include <array>
#include <span>

#include "support/ascii.h"

namespace qx::query {
namespace {

// Like kUpper, this must stay upper case and in ascending byte order, or the binary search misses
// words.
constexpr std::string_view kKeywords[] = {
#include "query/keywords_list.inc"
};

// clang-format off
constexpr std::string_view kUpper[] = {
    "ADD", "ALL", "ALTER", "ANALYZE", "AND", "ANY", "AS", "ASC", "BEGIN", "BETWEEN", "BY", "CASCADE", "CASE",
    "CAST", "CHECK", "COLLATE", "COLUMN", "COMMIT", "CONFLICT", "CONSTRAINT", "CREATE", "CROSS", "DEFAULT",
    "DELETE", "DESC", "DISTINCT", "DO", "DROP", "ELSE", "END", "EXCEPT", "EXISTS", "EXPLAIN", "FALSE", "FETCH",
    "FILTER", "FOR", "FOREIGN", "FROM", "FULL", "FUNCTION", "GRANT", "GROUP", "HAVING", "IF", "ILIKE", "IN",
    "INDEX", "INNER", "INSERT", "INTERSECT", "INTERVAL", "INTO", "IS", "JOIN", "KEY", "LATERAL", "LEFT", "LIKE",
    "LIMIT", "NATURAL", "NOT", "NOTHING", "NULL", "NULLS", "OFFSET", "ON", "OR", "ORDER", "OUTER", "OVER",
    "PARTITION", "PRIMARY", "PROCEDURE", "RECURSIVE", "REFERENCES", "REPLACE", "RESTRICT", "RETURNING",
    "REVOKE", "RIGHT", "ROLLBACK", "SELECT", "SET", "SHOW", "SOME", "TABLE", "THEN", "TO", "TRIGGER", "TRUE",
    "TRUNCATE", "UNION", "UNIQUE", "UPDATE", "USE", "USING", "VALUES", "VIEW", "WHEN", "WHERE", "WINDOW", "WITH",
    "WITHIN",
};
// clang-format on

bool in(std::span<const std::string_view> sorted, std::string_view word) {
  // Keeps the copy below inside the buffer; a table entry over 32 characters could never match.
  if (word.size() > 32) return false;
  std::array<char, 32> buffer{};
  for (std::size_t i = 0; i < word.size(); ++i) buffer[i] = ascii_upper(word[i]);
  // The view ends at the word's length, so "as" is sought as "AS" without the buffer's trailing
  // zeros.
  return std::binary_search(sorted.begin(), sorted.end(), std::string_view(buffer.data(), word.size()));
}

}  // namespace

bool is_keyword(std::string_view word) {
  return in(kKeywords, word);
}

bool is_upper_keyword(std::string_view word) {
  return in(kUpper, word);
}

std::string to_upper(std::string_view word) {
  return to_ascii_upper(word);
}

bool equals_upper(std::string_view word, std::string_view upper) {
  return ascii_iequals(word, upper);
}

}  // namespace qx::query
