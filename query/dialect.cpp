#include "query/dialect.h"

#include <array>
#include <utility>

namespace qx::query {
namespace {

// clang-format off
//                         name          #   --b nest  "n    `n    [n    \esc  E''   $$    U&    '''   rb    r     #n    /*!
constexpr std::array kRules{
    DialectRules{"SQLite",     false, false, false, true,  true,  true,  false, false, false, false, false, false, false, false, false},
    DialectRules{"PostgreSQL", false, false, true,  true,  false, false, false, true,  true,  true,  false, false, false, false, false},
    DialectRules{"MySQL",      true,  true,  false, false, true,  false, true,  false, false, false, false, false, false, false, true},
    DialectRules{"SQL Server", false, false, true,  true,  false, true,  false, false, false, false, false, false, false, true,  false},
    DialectRules{"ClickHouse", false, false, true,  true,  true,  false, true,  false, false, false, false, false, false, false, false},
    DialectRules{"BigQuery",   true,  false, false, false, true,  false, true,  false, false, false, true,  true,  false, false, false},
    DialectRules{"ANSI",       false, false, true,  true,  false, false, false, false, false, true,  false, false, false, false, false},
    DialectRules{"Databricks", false, false, true,  false, true,  false, true,  false, false, false, false, false, true,  false, false},
    DialectRules{"DuckDB",     false, false, true,  true,  false, false, false, true,  true,  false, false, false, false, false, false},
};
constexpr DialectRules kGeneric{"generic", false, false, false, true, true, false, false, true, true, false, false, false, false, false, false};
constexpr DialectRules kGenericBackslash{"generic", false, false, false, true, true, false, true, true, true, false, false, false, false, false, false};
// clang-format on

}  // namespace

const DialectRules& rules(Dialect dialect) {
  return kRules[static_cast<std::size_t>(dialect)];
}

const DialectRules& generic_rules(bool backslash_escapes) {
  if (backslash_escapes) return kGenericBackslash;
  return kGeneric;
}

}  // namespace qx::query
