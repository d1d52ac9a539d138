#include "query/readonly.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "query/keywords.h"

namespace qx::query {
namespace {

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

// Statement kinds that only read, by their first word (queries and EXPLAIN aside).
constexpr std::string_view kReading[] = {"CLOSE", "DESC", "DESCRIBE", "FETCH", "LIST", "OPEN", "SHOW", "USE"};

// Statements that change data, which a query may hold as a WITH part or after its WITH list.
constexpr std::string_view kChanges[] = {"DELETE", "INSERT", "MERGE", "REPLACE", "UPDATE", "UPSERT"};

constexpr std::string_view kPostgresWriters[] = {
    "set_config",
    "lo_creat",
    "lo_create",
    "lo_from_bytea",
    "lo_import",
    "lo_export",
    "lo_put",
    "lo_unlink",
    "lowrite",
    "lo_truncate",
    "lo_truncate64",
    // dblink: each of these opens, uses or ends a session of its own, whose transactions are not ours.
    "dblink",
    "dblink_connect",
    "dblink_connect_u",
    "dblink_disconnect",
    "dblink_open",
    "dblink_fetch",
    "dblink_close",
    "dblink_exec",
    "dblink_send_query",
    "dblink_get_result",
    "dblink_is_busy",
    "dblink_cancel_query",
    "dblink_get_notify",
    "dblink_error_message",
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The name a U&"…" token spells with `escape`: "" doubled is one quote, escape + 4 hex digits or escape + "+"
// + 6 hex digits one code point, the escape doubled itself. Nothing when the token is no such name or an
// escape is malformed (the server refuses it then).
std::optional<std::string> unicode_name(std::string_view token, char escape) {
  if (token.size() < 4 || (token[0] != 'U' && token[0] != 'u') || token[1] != '&' || token[2] != '"' ||
      token.back() != '"')
    return std::nullopt;
  const std::string_view body = token.substr(3, token.size() - 4);
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '"') {  // the tokenizer ends the name at a lone quote: this one is doubled
      out += '"';
      ++i;
      continue;
    }
    if (c != escape) {
      out += c;
      continue;
    }
    if (i + 1 < body.size() && body[i + 1] == escape) {
      out += escape;
      ++i;
      continue;
    }
    const bool six = i + 1 < body.size() && body[i + 1] == '+';
    const std::size_t digits = six ? 6 : 4, from = i + (six ? 2 : 1);
    if (from + digits > body.size()) return std::nullopt;
    std::uint32_t code = 0;
    for (std::size_t d = 0; d < digits; ++d) {
      const int v = hex_digit(body[from + d]);
      if (v < 0) return std::nullopt;
      code = code * 16 + static_cast<std::uint32_t>(v);
    }
    if (code == 0 || code > 0x10FFFF) return std::nullopt;
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else {
      out += '\x01';  // outside ASCII: no writing function's name holds it
    }
    i = from + digits - 1;
  }
  return out;
}

bool same_ignoring_case(std::string_view word, std::string_view lower) {
  return word.size() == lower.size() &&
         std::equal(word.begin(), word.end(), lower.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

bool starts_query(const Token& t) {
  return word_is(t, "SELECT") || word_is(t, "WITH") || word_is(t, "VALUES") || word_is(t, "TABLE") ||
         word_is(t, "FROM") || t.is('(');
}

bool is_analyze(const Token& t) {
  return word_is(t, "ANALYZE") || word_is(t, "ANALYSE");
}

}  // namespace

void ReadOnlyJudge::feed(const Token& token) {
  if (!parses_) return;
  if (token.kind == TokenKind::ExecutableComment) {
    writes_ = true;
    return;
  }
  if (token.kind == TokenKind::Punctuation) {
    const char c = token.text[0];
    if (c == '(' || c == '[' || c == '{') {
      open_.push_back(c);
    } else if (c == ')' || c == ']' || c == '}') {
      const char want = c == ')' ? '(' : c == ']' ? '[' : '{';
      if (open_.empty() || open_.back() != want) {
        parses_ = false;
        return;
      }
      open_.pop_back();
    }
  }
  if (phase_ == Phase::Start) return start(token);
  if (writes_) return;
  if (phase_ == Phase::Query) return query(token);
  if (phase_ == Phase::Explain) return explain(token);
}

void ReadOnlyJudge::start(const Token& token) {
  if (starts_query(token)) {
    phase_ = Phase::Query;
    with_ = word_is(token, "WITH");
    pending_change_ = pending_for_ = false;
    lock_step_ = 0;
    prev_ = prev2_ = prev3_ = Seen{};
    return query(token);
  }
  if (!word_in(token, kStarters)) {
    parses_ = false;
    return;
  }
  if (word_is(token, "EXPLAIN")) {
    phase_ = Phase::Explain;
    analyze_ = paren_pending_ = analyze_option_pending_ = false;
    options_depth_ = 0;
    return;
  }
  phase_ = Phase::Reads;
  if (!word_in(token, kReading)) writes_ = true;
}

bool ReadOnlyJudge::statement_may_stand() const {
  if (prev_.is('(')) return true;
  // After a WITH list: right after a part's closing bracket, or after the name that ends a part's SEARCH
  // (… SET name) or CYCLE (… USING name) clause.
  if (!with_ || !open_.empty()) return false;
  if (prev_.is(')')) return true;
  return prev_.kind == TokenKind::Word && prev2_.kind == TokenKind::Word &&
         (equals_upper(prev2_.text, "SET") || equals_upper(prev2_.text, "USING"));
}

void ReadOnlyJudge::query(const Token& token) {
  const bool qualified = prev_.is('.');
  if (pending_change_ && token.word()) {  // UPDATE t, DELETE FROM, INSERT INTO, MERGE INTO: a statement
    writes_ = true;
    return;
  }
  pending_change_ = false;
  if (token.is('(') && calls_writing_function()) {
    writes_ = true;
    return;
  }
  if (token.kind == TokenKind::Word && !qualified) {
    if (word_is(token, "INTO") || (pending_for_ && (word_is(token, "UPDATE") || word_is(token, "SHARE"))) ||
        (lock_step_ == 2 && word_is(token, "SHARE"))) {
      writes_ = true;
      return;
    }
    pending_for_ = word_is(token, "FOR") || (pending_for_ && (word_is(token, "NO") || word_is(token, "KEY")));
    lock_step_ = word_is(token, "LOCK") ? 1 : lock_step_ == 1 && word_is(token, "IN") ? 2 : 0;
    pending_change_ = word_in(token, kChanges) && statement_may_stand();
  } else {
    pending_for_ = false;
    lock_step_ = 0;
  }
  prev3_ = prev2_;
  prev2_ = prev_;
  prev_ = Seen{token.kind, token.text};
}

// The name a call's "(" follows: the token before it, or the U&"…" name before UESCAPE 'c'.
bool ReadOnlyJudge::calls_writing_function() const {
  if (writing_.empty()) return false;
  if (prev_.kind == TokenKind::String && prev2_.kind == TokenKind::Word &&
      equals_upper(prev2_.text, "UESCAPE")) {
    // UESCAPE 'c': one character, not a hex digit, "+", a quote or a blank, as the server requires.
    const std::string_view quoted = prev_.text;
    if (quoted.size() != 3 || quoted.front() != '\'' || quoted.back() != '\'') return true;
    return names_writing_function(prev3_, quoted[1]);
  }
  return names_writing_function(prev_, '\\');
}

// A bare name folds to lower case; a quoted one is taken as written, a U&"…" one as the name it spells.
bool ReadOnlyJudge::names_writing_function(const Seen& name, char escape) const {
  std::optional<std::string> spelt;
  if (name.kind == TokenKind::QuotedName && name.text.size() > 2 && name.text[1] == '&') {
    spelt = unicode_name(name.text, escape);
    if (!spelt) return false;
  }
  for (std::string_view function : writing_) {
    if (name.kind == TokenKind::Word && same_ignoring_case(name.text, function)) return true;
    if (spelt && *spelt == function) return true;
    if (name.kind == TokenKind::QuotedName && name.text.size() == function.size() + 2 &&
        name.text.front() == '"' && name.text.substr(1, function.size()) == function)
      return true;
  }
  return false;
}

void ReadOnlyJudge::explain(const Token& token) {
  if (paren_pending_) {
    paren_pending_ = false;
    if (starts_query(token)) {  // EXPLAIN (SELECT …): the statement starts at the bracket
      if (!analyze_) {
        phase_ = Phase::Reads;
        return;
      }
      static constexpr std::string_view kParen = "(";
      start(Token{TokenKind::Punctuation, kParen, {}, {}});
      return query(token);
    }
    options_depth_ = paren_depth_;
  }
  if (options_depth_ > 0) {
    // ANALYZE turns on unless FALSE, OFF or 0 follows it.
    if (analyze_option_pending_) {
      analyze_option_pending_ = false;
      if (!(word_is(token, "FALSE") || word_is(token, "OFF") ||
            (token.kind == TokenKind::Number && token.text == "0")))
        analyze_ = true;
    }
    if (open_.size() < options_depth_) {
      options_depth_ = 0;  // the options' closing bracket
    } else if (is_analyze(token)) {
      analyze_option_pending_ = true;
    }
    return;
  }
  if (token.is('(')) {
    paren_pending_ = true;
    paren_depth_ = open_.size();
  } else if (is_analyze(token)) {
    analyze_ = true;
  } else if (starts_query(token) || word_in(token, kStarters)) {
    // Without ANALYZE nothing runs; with it, the statement is judged as if it stood alone.
    if (!analyze_)
      phase_ = Phase::Reads;
    else
      start(token);
  }
  // Anything else: VERBOSE, FORMAT JSON, QUERY PLAN, …, or the table of EXPLAIN t.
}

ReadOnlyJudge::Verdict ReadOnlyJudge::end() {
  const bool parses = parses_ && open_.empty();
  const Verdict verdict{parses, parses && !writes_};
  *this = ReadOnlyJudge(writing_);
  return verdict;
}

std::span<const std::string_view> writing_functions(Dialect dialect) {
  if (dialect == Dialect::PostgreSQL) return kPostgresWriters;
  return {};
}

}  // namespace qx::query
