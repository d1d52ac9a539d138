#include "query/commands.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>

#include "query/ddl.h"
#include "query/error.h"
#include "query/formatter.h"
#include "query/parser.h"
#include "query/readonly.h"
#include "query/statements.h"
#include "query/tokenizer.h"

namespace qx::query {
namespace {

Dialect dialect_of(std::string_view db) {
  if (auto dialect = dialect_for_kind(db)) return *dialect;
  throw QueryError(QueryError::Kind::UnknownKind, "unknown database kind `" + std::string(db) + "`");
}

std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool only_white_space(std::string_view sql) {
  while (!sql.empty()) {
    const std::size_t n = unicode_space_length(sql);
    if (n == 0) return false;
    sql.remove_prefix(n);
  }
  return true;
}

}  // namespace

std::string minify_sql(Dialect dialect, std::string_view sql) {
  if (only_white_space(sql)) return "";
  const auto statements = parse_statements(sql, rules(dialect));
  if (!statements) {
    FormatOptions one_line;
    one_line.one_line = true;
    return format_sql(sql, rules(dialect), one_line);
  }
  if (statements->empty()) return std::string(sql);
  std::string out;
  for (const Statement& statement : *statements) {
    if (!out.empty()) out += '\n';
    out += statement.canonical;
    out += ';';
  }
  return out;
}

bool statement_readonly(Dialect dialect, std::string_view sql, TextModes modes) {
  // Streams the tokens and stops at the first statement that writes: no token list, no canonical text.
  try {
    Tokenizer tokenizer(sql, rules(dialect, modes), false, false);
    StatementSplitter splitter;
    ReadOnlyJudge judge(writing_functions(dialect));
    Token token;
    TokenKind kind;
    while (tokenizer.skip_blanks(), tokenizer.next_kind(kind)) {
      if (is_trivia(kind)) continue;
      token.kind = kind;
      token.text = tokenizer.text();
      if (splitter.cuts(token)) {
        if (!judge.end().read_only) return false;
        continue;
      }
      judge.feed(token);
      if (judge.writes()) return false;
    }
    return judge.end().read_only;
  } catch (const QueryError&) {
    return false;  // text that does not tokenize does not parse
  }
}

std::string format_command(std::string_view sql) {
  // Without a dialect, whether a backslash escapes a quote is a guess: a string that goes on past \' is the
  // likelier reading when the text has one, and the reading under which the text tokenizes whole wins, so
  // that laying out never moves text into or out of a string.
  const auto tokenizes = [&](const DialectRules& candidate) {
    try {
      Tokenizer tokenizer(sql, candidate, false, false);
      TokenKind kind;
      while (tokenizer.next_kind(kind)) {
      }
      return true;
    } catch (const QueryError&) {
      return false;
    }
  };
  const bool escapes =
      sql.find("\\'") != std::string_view::npos || sql.find("\\\"") != std::string_view::npos;
  const DialectRules& preferred = generic_rules(escapes);
  const DialectRules& other = generic_rules(!escapes);
  return json_string(format_sql(sql, tokenizes(preferred) || !tokenizes(other) ? preferred : other));
}

std::string minify_command(std::string_view db, std::string_view sql) {
  return json_string(minify_sql(dialect_of(db), sql));
}

std::string statements_position_command(std::string_view db, std::string_view sql, TextModes modes) {
  const DialectRules& dialect = rules(dialect_of(db), modes);
  std::string out;
  // A dump's reply is about as long as the dump. Pages of the reservation that are never written are never
  // touched either, while growing by copies would touch each page of a large reply three times.
  out.reserve(sql.size() + 64);
  out += '[';
  // Each entry is written once the next one arrives, since only the last one's end column changes. An entry
  // is written in place into room made for the longest one: the reply of a large dump has a million of them.
  std::optional<StatementPosition> pending;
  const auto write = [&](const StatementPosition& p, std::uint64_t end_column) {
    constexpr std::size_t kLongest = 160;  // four numbers of at most 20 digits and the keys
    const std::size_t from = out.size();
    out.resize(from + kLongest);
    char* at = out.data() + from;
    char* const end = at + kLongest;
    const auto text = [&](std::string_view s) { at = std::copy(s.begin(), s.end(), at); };
    const auto number = [&](std::uint64_t value) { at = std::to_chars(at, end, value).ptr; };
    text(from > 1 ? ",{\"startLine\":" : "{\"startLine\":");
    number(p.start.line);
    text(",\"startColumn\":");
    number(p.start.column);
    text(",\"endLine\":");
    number(p.end.line);
    text(",\"endColumn\":");
    number(end_column);
    *at++ = '}';
    out.resize(static_cast<std::size_t>(at - out.data()));
  };
  for_each_statement(sql, dialect, [&](const StatementPosition& p) {
    if (pending) write(*pending, pending->end.column);
    pending = p;
  });
  if (pending) write(*pending, kLastColumn);
  out += ']';
  return out;
}

std::string statement_readonly_command(std::string_view db, std::string_view sql, TextModes modes) {
  return statement_readonly(dialect_of(db), sql, modes) ? "true" : "false";
}

std::string ddl_type_command(std::string_view db, std::span<const std::string> sqls) {
  const DdlKind kind = classify_ddl_statements(dialect_of(db), sqls);
  return std::string("{\"table\":") + (kind.table ? "true" : "false") +
         ",\"suggest\":" + (kind.suggest ? "true" : "false") + "}";
}

}  // namespace qx::query
