#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "query/dialect.h"
#include "query/token.h"

namespace qx::query {

enum class StatementKind {
  Query,   // SELECT, WITH, VALUES, TABLE, FROM-first and parenthesised queries
  Cursor,  // OPEN, FETCH, CLOSE
  Show,    // every SHOW form
  Use,
  Describe,  // DESCRIBE or DESC
  Explain,
  List,
  Other,  // everything else: it may write
};

struct Statement {
  StatementKind kind;
  bool read_only;
  std::string canonical;  // one line, keywords in upper case, no comments but executable ones, no final ";"
};

// Parses every statement of the text. nullopt when the text does not parse: it does not tokenize, a
// statement starts with a word that begins no statement, or its brackets do not match.
std::optional<std::vector<Statement>> parse_statements(std::string_view sql, const DialectRules& rules);

// Whether one statement's tokens (no white space, no ";") only read. A statement that writes never passes:
// EXPLAIN ANALYZE runs its statement, a WITH or SELECT may hide a write (SELECT … INTO, a data-changing
// WITH part, FOR UPDATE), and MySQL's executable comments run whatever they hold.
bool is_read_only(std::span<const Token> tokens);

}  // namespace qx::query
