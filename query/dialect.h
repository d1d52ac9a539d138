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
  bool dash_comment_needs_blank;  // "--" starts a comment only before a blank, a control byte or the end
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
  bool high_byte_names;      // every byte from 0x80 is a name character: no Unicode blank parts two tokens
};

// What a session's settings change in how its server reads text: the MySQL family's sql_mode. The defaults
// are the server's own.
struct TextModes {
  bool ansi_quotes = false;           // "…" quotes a name, not a string
  bool no_backslash_escapes = false;  // a backslash is a plain character in strings
  friend bool operator==(const TextModes&, const TextModes&) = default;
};

// The modes of a MySQL or MariaDB sql_mode value (its comma-separated names, as @@sql_mode reads).
TextModes mysql_text_modes(std::string_view sql_mode);

const DialectRules& rules(Dialect dialect);
// The same under a session's modes; they change only the MySQL dialect's rules.
const DialectRules& rules(Dialect dialect, TextModes modes);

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
