#include "query/parser.h"

#include <algorithm>
#include <span>

#include "query/error.h"
#include "query/keywords.h"
#include "query/spacing.h"
#include "query/statements.h"
#include "query/tokenizer.h"

namespace qx::query {
namespace {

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

// Whether one statement's tokens (no white space, no ";") only read. A statement that writes never passes:
// EXPLAIN ANALYZE runs its statement, a WITH or SELECT may hide a write (SELECT … INTO, a data-changing
// WITH part, FOR UPDATE), and MySQL's executable comments run whatever they hold.
bool is_read_only(std::span<const Token> tokens);

// Words that begin a statement in one of the dialects; a statement that begins otherwise does not parse.
constexpr std::string_view kStarters[] = {
    "ALTER",     "ANALYZE",  "ANALYSE",  "ATTACH",    "BEGIN",    "CALL",       "CHECKPOINT", "CLOSE",
    "CLUSTER",   "COMMENT",  "COMMIT",   "COPY",      "CREATE",   "DEALLOCATE", "DECLARE",    "DELETE",
    "DESC",      "DESCRIBE", "DETACH",   "DISCARD",   "DO",       "DROP",       "END",        "EXEC",
    "EXECUTE",   "EXPLAIN",  "EXPORT",   "FETCH",     "FLUSH",    "FROM",       "GRANT",      "HANDLER",
    "IMPORT",    "INSERT",   "INSTALL",  "KILL",      "LISTEN",   "LIST",       "LOAD",       "LOCK",
    "MERGE",     "MOVE",     "NOTIFY",   "OPEN",      "OPTIMIZE", "PIVOT",      "PRAGMA",     "PREPARE",
    "PRINT",     "PURGE",    "REFRESH",  "REINDEX",   "RELEASE",  "RENAME",     "REPAIR",     "REPLACE",
    "RESET",     "REVOKE",   "ROLLBACK", "SAVEPOINT", "SELECT",   "SET",        "SHOW",       "START",
    "SUMMARIZE", "SYSTEM",   "TABLE",    "TRUNCATE",  "UNLISTEN", "UNLOCK",     "UNPIVOT",    "UPDATE",
    "UPSERT",    "USE",      "VACUUM",   "VALUES",    "WITH",
};

// Words that make a query write wherever they stand in it.
constexpr std::string_view kWriteWords[] = {
    "ALTER",  "CALL", "COPY",  "CREATE", "DELETE",   "DROP",   "GRANT",
    "INSERT", "INTO", "MERGE", "REVOKE", "TRUNCATE", "UPDATE", "UPSERT",
};

bool starts_query(const Token& t) {
  return word_is(t, "SELECT") || word_is(t, "WITH") || word_is(t, "VALUES") || word_is(t, "TABLE") ||
         word_is(t, "FROM") || t.is('(');
}

bool query_writes(std::span<const Token> tokens) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind != TokenKind::Word || (i > 0 && tokens[i - 1].is('.'))) continue;
    if (word_in(t, kWriteWords)) return true;
    // REPLACE INTO writes; replace(…) is a string function.
    if (word_is(t, "REPLACE") && !(i + 1 < tokens.size() && tokens[i + 1].is('('))) return true;
  }
  return false;
}

// Whether an EXPLAIN option list in brackets turns ANALYZE on ("ANALYZE", "ANALYZE true", not "ANALYZE off").
bool options_analyze(std::span<const Token> options) {
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (!word_is(options[i], "ANALYZE") && !word_is(options[i], "ANALYSE")) continue;
    if (i + 1 >= options.size()) return true;
    const Token& value = options[i + 1];
    if (word_is(value, "FALSE") || word_is(value, "OFF") ||
        (value.kind == TokenKind::Number && value.text == "0"))
      continue;
    return true;
  }
  return false;
}

bool explain_read_only(std::span<const Token> tokens) {
  bool analyze = false;
  std::size_t i = 1;
  while (i < tokens.size()) {
    const Token& t = tokens[i];
    if (t.is('(') && i + 1 < tokens.size() && !starts_query(tokens[i + 1])) {
      std::size_t depth = 0, end = i;
      for (; end < tokens.size(); ++end) {
        if (tokens[end].is('(')) ++depth;
        if (tokens[end].is(')') && --depth == 0) break;
      }
      analyze |= options_analyze(tokens.subspan(i + 1, std::min(end, tokens.size()) - i - 1));
      i = end + 1;
    } else if (word_is(t, "ANALYZE") || word_is(t, "ANALYSE")) {
      analyze = true;
      ++i;
    } else if (starts_query(t) || word_in(t, kStarters)) {
      return !analyze || is_read_only(tokens.subspan(i));
    } else {
      ++i;  // VERBOSE, FORMAT JSON, QUERY PLAN, …, or the table of EXPLAIN t
    }
  }
  return true;
}

StatementKind kind_of(std::span<const Token> tokens) {
  std::size_t i = 0;
  while (i < tokens.size() && tokens[i].kind == TokenKind::ExecutableComment) ++i;
  if (i == tokens.size()) return StatementKind::Other;
  const Token& first = tokens[i];
  if (starts_query(first)) return StatementKind::Query;
  if (word_is(first, "OPEN") || word_is(first, "FETCH") || word_is(first, "CLOSE"))
    return StatementKind::Cursor;
  if (word_is(first, "SHOW")) return StatementKind::Show;
  if (word_is(first, "USE")) return StatementKind::Use;
  if (word_is(first, "DESCRIBE") || word_is(first, "DESC")) return StatementKind::Describe;
  if (word_is(first, "EXPLAIN")) return StatementKind::Explain;
  if (word_is(first, "LIST")) return StatementKind::List;
  return StatementKind::Other;
}

bool brackets_match(std::span<const Token> tokens) {
  std::string open;
  for (const Token& t : tokens) {
    if (t.kind != TokenKind::Punctuation) continue;
    const char c = t.text[0];
    if (c == '(' || c == '[' || c == '{') {
      open.push_back(c);
    } else if (c == ')' || c == ']' || c == '}') {
      const char want = c == ')' ? '(' : c == ']' ? '[' : '{';
      if (open.empty() || open.back() != want) return false;
      open.pop_back();
    }
  }
  return open.empty();
}

bool parses(std::span<const Token> tokens) {
  std::size_t i = 0;
  while (i < tokens.size() && tokens[i].kind == TokenKind::ExecutableComment) ++i;
  if (i < tokens.size() && !starts_query(tokens[i]) && !word_in(tokens[i], kStarters)) return false;
  return brackets_match(tokens);
}

std::string canonical(std::span<const Token> tokens) {
  std::string out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (space_before(tokens, i)) out.push_back(' ');
    out += token_text(tokens, i);
  }
  return out;
}

bool is_read_only(std::span<const Token> tokens) {
  if (std::any_of(tokens.begin(), tokens.end(),
                  [](const Token& t) { return t.kind == TokenKind::ExecutableComment; }))
    return false;
  switch (kind_of(tokens)) {
    case StatementKind::Query:
      return !query_writes(tokens);
    case StatementKind::Explain:
      return explain_read_only(tokens);
    case StatementKind::Cursor:
    case StatementKind::Show:
    case StatementKind::Use:
    case StatementKind::Describe:
    case StatementKind::List:
      return true;
    case StatementKind::Other:
      return false;
  }
  return false;
}

}  // namespace

std::optional<std::vector<Statement>> parse_statements(std::string_view sql, const DialectRules& rules) {
  std::vector<Token> tokens;
  try {
    Tokenizer tokenizer(sql, rules, false, false);
    Token token;
    while (tokenizer.next(token))
      if (!token.trivia()) tokens.push_back(token);
  } catch (const QueryError&) {
    return std::nullopt;
  }
  std::vector<Statement> statements;
  StatementSplitter splitter;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= tokens.size(); ++i) {
    if (i < tokens.size() && !splitter.cuts(tokens[i])) continue;
    const std::span<const Token> piece(tokens.data() + begin, i - begin);
    begin = i + 1;
    if (piece.empty()) continue;
    if (!parses(piece)) return std::nullopt;
    statements.push_back(Statement{is_read_only(piece), canonical(piece)});
  }
  return statements;
}

}  // namespace qx::query
