#include "query/dialect.h"

#include <algorithm>
#include <array>
#include <utility>

namespace qx::query {
namespace {

// clang-format off
//                         name          #   --b nest  "n    `n    [n    \esc  E''   $$    U&    '''   rb    r     #n    /*!   hi
constexpr std::array kRules{
    DialectRules{"SQLite",     false, false, false, true,  true,  true,  false, false, false, false, false, false, false, false, false, false},
    DialectRules{"PostgreSQL", false, false, true,  true,  false, false, false, true,  true,  true,  false, false, false, false, false, true },
    DialectRules{"MySQL",      true,  true,  false, false, true,  false, true,  false, false, false, false, false, false, false, true,  false},
    DialectRules{"SQL Server", false, false, true,  true,  false, true,  false, false, false, false, false, false, false, true,  false, false},
    DialectRules{"ClickHouse", false, false, true,  true,  true,  false, true,  false, false, false, false, false, false, false, false, false},
    DialectRules{"BigQuery",   true,  false, false, false, true,  false, true,  false, false, false, true,  true,  false, false, false, false},
    DialectRules{"ANSI",       false, false, true,  true,  false, false, false, false, false, true,  false, false, false, false, false, false},
    DialectRules{"Databricks", false, false, true,  false, true,  false, true,  false, false, false, false, false, true,  false, false, false},
    DialectRules{"DuckDB",     false, false, true,  true,  false, false, false, true,  true,  false, false, false, false, false, false, false},
};
constexpr DialectRules kGeneric{"generic", false, false, false, true, true, false, false, true, true, false, false, false, false, false, false, false};
constexpr DialectRules kGenericBackslash{"generic", false, false, false, true, true, false, true, true, true, false, false, false, false, false, false, false};
// clang-format on

// The MySQL dialect under each pair of modes, by (ansi_quotes, no_backslash_escapes).
constexpr auto kMySqlModes = [] {
  std::array<DialectRules, 4> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = kRules[static_cast<std::size_t>(Dialect::MySQL)];
    out[i].double_quote_names = (i & 1) != 0;
    out[i].backslash_escapes = (i & 2) == 0;
  }
  return out;
}();

bool ascii_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

const DialectRules& rules(Dialect dialect) {
  return kRules[static_cast<std::size_t>(dialect)];
}

const DialectRules& rules(Dialect dialect, TextModes modes) {
  if (dialect != Dialect::MySQL) return rules(dialect);
  return kMySqlModes[(modes.ansi_quotes ? 1 : 0) | (modes.no_backslash_escapes ? 2 : 0)];
}

TextModes mysql_text_modes(std::string_view sql_mode) {
  TextModes modes;
  while (!sql_mode.empty()) {
    const std::size_t comma = sql_mode.find(',');
    std::string_view name = sql_mode.substr(0, comma);
    sql_mode.remove_prefix(comma == std::string_view::npos ? sql_mode.size() : comma + 1);
    while (!name.empty() && ascii_blank(name.front())) name.remove_prefix(1);
    while (!name.empty() && ascii_blank(name.back())) name.remove_suffix(1);
    // The server reads the names without regard to case and reports them upper-case.
    const auto is = [&](std::string_view want) {
      return name.size() == want.size() &&
             std::equal(name.begin(), name.end(), want.begin(),
                        [](char a, char b) { return (a >= 'a' && a <= 'z' ? a - 'a' + 'A' : a) == b; });
    };
    if (is("ANSI_QUOTES")) modes.ansi_quotes = true;
    if (is("NO_BACKSLASH_ESCAPES")) modes.no_backslash_escapes = true;
  }
  return modes;
}

const DialectRules& generic_rules(bool backslash_escapes) {
  if (backslash_escapes) return kGenericBackslash;
  return kGeneric;
}

}  // namespace qx::query
