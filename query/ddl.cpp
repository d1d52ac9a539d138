#include "query/ddl.h"

#include <algorithm>
#include <initializer_list>

#include "query/error.h"
#include "query/keywords.h"
#include "query/tokenizer.h"

namespace qx::query {
namespace {

enum class Outcome { None, Suggest, Table };

bool any_of(std::string_view upper, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), upper) != words.end();
}

// Compares the pair as keywords: only an unquoted word in the keyword list is one.
Outcome judge(const Token& first, const Token& second) {
  const auto keyword = [](const Token& t) {
    return t.kind == TokenKind::Word && is_keyword(t.text) ? to_upper(t.text) : std::string();
  };
  const std::string a = keyword(first), b = keyword(second);
  if (a.empty()) return Outcome::None;
  if (any_of(a, {"CREATE", "DROP", "ALTER", "RENAME"})) {
    if (any_of(b, {"DATABASE", "SCHEMA", "TABLE", "VIEW"})) return Outcome::Table;
    if (any_of(b, {"FUNCTION", "INDEX", "TYPE"})) return Outcome::Suggest;
    if (b == "SEARCH" && (a == "CREATE" || a == "DROP")) return Outcome::Suggest;
    return Outcome::None;
  }
  if (any_of(a, {"ATTACH", "DETACH"})) return b == "DATABASE" ? Outcome::Table : Outcome::None;
  if (a == "SET") return any_of(b, {"CATALOG", "DATABASE", "SCHEMA"}) ? Outcome::Table : Outcome::None;
  if (a == "USE")
    return b.empty() || any_of(b, {"CATALOG", "DATABASE", "SCHEMA"}) ? Outcome::Table : Outcome::None;
  return Outcome::None;
}

Outcome judge_text(const std::string& sql, const DialectRules& rules) {
  Token found[2];
  std::size_t count = 0;
  try {
    Tokenizer tokenizer(sql, rules, false, false);
    Token token;
    while (count < 2 && tokenizer.next(token)) {
      if (token.trivia()) continue;
      found[count++] = token;
    }
    // The text must tokenize whole, even past the two words that are judged.
    while (tokenizer.next(token)) {
    }
  } catch (const QueryError&) {
    return Outcome::None;
  }
  if (count < 2 || !found[0].word() || !found[1].word()) return Outcome::None;
  return judge(found[0], found[1]);
}

}  // namespace

DdlKind classify_ddl_statements(Dialect dialect, std::span<const std::string> sqls) {
  DdlKind kind;
  for (const std::string& sql : sqls) {
    switch (judge_text(sql, rules(dialect))) {
      case Outcome::Table:
        return DdlKind{true, true};
      case Outcome::Suggest:
        kind.suggest = true;
        break;
      case Outcome::None:
        break;
    }
  }
  return kind;
}

}  // namespace qx::query
