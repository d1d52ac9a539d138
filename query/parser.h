#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/dialect.h"

namespace qx::query {

struct Statement {
  bool read_only;
  // One line, keywords in upper case, no comments but executable ones and optimizer hints, no final ";".
  std::string canonical;
};

// Parses every statement of the text. nullopt when the text does not parse: it does not tokenize, a
// statement starts with a word that begins no statement, or its brackets do not match.
std::optional<std::vector<Statement>> parse_statements(std::string_view sql, const DialectRules& rules);

}  // namespace qx::query
