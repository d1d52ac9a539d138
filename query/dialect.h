#pragma once

#include <optional>
#include <string_view>
#include <utility>

namespace qx::query {

enum class Dialect { SQLite, PostgreSQL, MySQL, SqlServer, ClickHouse, BigQuery, Ansi, Databricks, DuckDB };

// How one dialect splits text into tokens. Everything else (statement rules, keywords) is shared.
struct DialectRules {
  std::string_view name;
  bool hash_comment;              // '#' starts a line comment
  bool dash_comment_needs_blank;  // "--" starts a comment only when a blank or the end follows
  bool nested_block_comments;
  bool double_quote_names;  // "…" quotes a name; otherwise it is a string
  bool backtick_names;
  bool bracket_names;        // […]
  bool backslash_escapes;    // in every quoted string
  bool escape_strings;       // E'…' with backslash escapes
  bool dollar_quotes;        // $tag$…$tag$ and $1 parameters
  bool unicode_strings;      // U&'…' and U&"…"
  bool triple_quotes;        // '''…''' and """…"""
  bool bytes_raw_prefixes;   // r'…', b'…', rb'…', br'…' (raw keeps backslashes but still skips \')
  bool raw_prefix;           // r'…': backslashes are plain characters
  bool hash_names;           // #temp and ##global table names
  bool executable_comments;  // /*! … */ and /*M! … */ hold SQL that the server runs
};

const DialectRules& rules(Dialect dialect);

// The rules the formatter uses when it is given no connection kind: names in "…" or `…`, E'…' and dollar
// quoting, and backslash escapes in every string only when asked.
const DialectRules& generic_rules(bool backslash_escapes = false);

namespace detail {
inline constexpr std::pair<std::string_view, Dialect> kKindDialects[] = {
    {"SQLite", Dialect::SQLite},         {"SQLCipher", Dialect::SQLite},
    {"Turso", Dialect::SQLite},          {"Rqlite", Dialect::SQLite},
    {"Kestrune", Dialect::SQLite},       {"Cloudflare D1", Dialect::SQLite},
    {"PostgreSQL", Dialect::PostgreSQL}, {"CockroachDB", Dialect::PostgreSQL},
    {"QuestDB", Dialect::PostgreSQL},    {"MySQL", Dialect::MySQL},
    {"MariaDB", Dialect::MySQL},         {"Manticore Search", Dialect::MySQL},
    {"MSSQL", Dialect::SqlServer},       {"ClickHouse", Dialect::ClickHouse},
    {"Databend", Dialect::ClickHouse},   {"Workers Analytics Engine", Dialect::ClickHouse},
    {"BigQuery", Dialect::BigQuery},     {"Trino", Dialect::Ansi},
    {"Presto", Dialect::Ansi},           {"R2 SQL", Dialect::Ansi},
    {"Databricks", Dialect::Databricks}, {"DuckDB", Dialect::DuckDB},
};
}  // namespace detail

// The dialect of a connection kind, by the kind's name ("PostgreSQL", "Cloudflare D1", …). Usable at compile
// time, so that code which knows the kinds can check that each SQL kind has one.
constexpr std::optional<Dialect> dialect_for_kind(std::string_view kind_name) {
  for (const auto& [name, dialect] : detail::kKindDialects)
    if (name == kind_name) return dialect;
  return std::nullopt;
}

}  // namespace qx::query
