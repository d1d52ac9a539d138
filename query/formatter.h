#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "query/dialect.h"

namespace qx::query {

struct FormatOptions {
  std::size_t indent = 2;
  std::size_t lines_between_statements = 2;
  std::size_t inline_block_limit =
      50;                 // a bracketed or CASE block up to this many characters stays on one line
  bool one_line = false;  // every statement on one line; line comments become block comments
};

// Lays SQL out one clause per line. Never fails: text that does not tokenize is laid out as far as it goes,
// an unterminated string or comment running to the end.
std::string format_sql(std::string_view sql, const DialectRules& rules = generic_rules(),
                       const FormatOptions& options = {});

}  // namespace qx::query
