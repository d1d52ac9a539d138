#include "query/formatter.h"

#include <algorithm>
#include <span>
#include <vector>

#include "query/keywords.h"
#include "query/spacing.h"
#include "query/tokenizer.h"

namespace qx::query {
namespace {

enum class Role { None, TopLevel, TopLevelNoIndent, Newline };

struct Phrase {
  std::string_view words[3];
  Role role;
};

// Longest phrases first, so that LEFT OUTER JOIN wins over LEFT JOIN and JOIN.
constexpr Phrase kPhrases[] = {
    {{"LEFT", "OUTER", "JOIN"}, Role::Newline},
    {{"RIGHT", "OUTER", "JOIN"}, Role::Newline},
    {{"FULL", "OUTER", "JOIN"}, Role::Newline},
    {{"GROUP", "BY"}, Role::TopLevel},
    {{"ORDER", "BY"}, Role::TopLevel},
    {{"PARTITION", "BY"}, Role::TopLevel},
    {{"INSERT", "INTO"}, Role::TopLevel},
    {{"DELETE", "FROM"}, Role::TopLevel},
    {{"UNION", "ALL"}, Role::TopLevelNoIndent},
    {{"LEFT", "JOIN"}, Role::Newline},
    {{"RIGHT", "JOIN"}, Role::Newline},
    {{"FULL", "JOIN"}, Role::Newline},
    {{"INNER", "JOIN"}, Role::Newline},
    {{"CROSS", "JOIN"}, Role::Newline},
    {{"NATURAL", "JOIN"}, Role::Newline},
    {{"SELECT"}, Role::TopLevel},
    {{"FROM"}, Role::TopLevel},
    {{"WHERE"}, Role::TopLevel},
    {{"HAVING"}, Role::TopLevel},
    {{"LIMIT"}, Role::TopLevel},
    {{"OFFSET"}, Role::TopLevel},
    {{"SET"}, Role::TopLevel},
    {{"VALUES"}, Role::TopLevel},
    {{"INSERT"}, Role::TopLevel},
    {{"UPDATE"}, Role::TopLevel},
    {{"DELETE"}, Role::TopLevel},
    {{"WITH"}, Role::TopLevel},
    {{"RETURNING"}, Role::TopLevel},
    {{"WINDOW"}, Role::TopLevel},
    {{"UNION"}, Role::TopLevelNoIndent},
    {{"INTERSECT"}, Role::TopLevelNoIndent},
    {{"EXCEPT"}, Role::TopLevelNoIndent},
    {{"JOIN"}, Role::Newline},
    {{"AND"}, Role::Newline},
    {{"OR"}, Role::Newline},
    {{"XOR"}, Role::Newline},
    {{"WHEN"}, Role::Newline},
    {{"ELSE"}, Role::Newline},
};

constexpr std::size_t kDeepestIndent = 32;

class Formatter {
 public:
  Formatter(std::vector<Token> tokens, const FormatOptions& options)
      : t_(std::move(tokens)), options_(options) {}

  std::string run() {
    for (std::size_t i = 0; i < t_.size(); ++i) i = step(i);
    while (!out_.empty() && (out_.back() == ' ' || out_.back() == '\n')) out_.pop_back();
    return out_;
  }

 private:
  // The phrase that starts at i and how many tokens it spans (0: none).
  std::size_t phrase_at(std::size_t i, Role& role) const {
    const Token& t = t_[i];
    if (t.kind != TokenKind::Word || (i > 0 && t_[i - 1].is('.')) || is_function_call(t_, i)) return 0;
    for (const Phrase& phrase : kPhrases) {
      std::size_t n = 0;
      while (n < 3 && !phrase.words[n].empty()) {
        if (i + n >= t_.size() || !word_is(t_[i + n], phrase.words[n])) break;
        ++n;
      }
      if (n == 0 || (n < 3 && !phrase.words[n].empty())) continue;
      // ON DELETE, ON UPDATE and FOR UPDATE belong to the clause they stand in.
      if ((word_is(t, "UPDATE") || word_is(t, "DELETE")) && i > 0 &&
          (word_is(t_[i - 1], "ON") || word_is(t_[i - 1], "FOR")))
        return 0;
      if (word_is(t, "AND") && last_keyword_ == "BETWEEN") return 0;
      role = phrase.role;
      return n;
    }
    return 0;
  }

  bool opens_block(std::size_t i) const { return t_[i].is('(') || word_is(t_[i], "CASE"); }
  bool closes_block(std::size_t i) const {
    return t_[i].is(')') || (word_is(t_[i], "END") && !blocks_.empty() && blocks_.back() == 'C');
  }

  // Whether the block opened at i fits on one line: short enough, with no clause keyword or comment inside.
  bool fits_inline(std::size_t i) const {
    std::size_t depth = 0, length = 0;
    for (std::size_t j = i; j < t_.size(); ++j) {
      const Token& t = t_[j];
      length += characters(t.text.data(), t.text.size()) + (j > i && space_before(t_, j) ? 1 : 0);
      if (length > options_.inline_block_limit) return false;
      Role role;
      if (t.kind == TokenKind::Semicolon || t.kind == TokenKind::LineComment ||
          t.kind == TokenKind::BlockComment || (j > i && phrase_at(j, role) != 0))
        return false;
      if (t.is('(') || word_is(t, "CASE")) ++depth;
      if (t.is(')') || word_is(t, "END")) {
        if (--depth == 0) return true;
      }
    }
    return false;
  }

  // Starts a new line at the current indentation; on a line that is still empty, only re-indents it.
  // Indentation stops growing at kDeepestIndent levels, so that the output of deeply nested text stays
  // linear in its length.
  void newline() {
    if (options_.one_line || out_.empty()) return;
    while (!out_.empty() && out_.back() == ' ') out_.pop_back();
    if (!line_start_ || out_.back() != '\n') out_ += '\n';
    out_.append(std::min(levels_.size(), kDeepestIndent) * options_.indent, ' ');
    line_start_ = true;
  }

  void write(std::string_view text, bool space) {
    if (space && !line_start_ && !out_.empty()) out_ += ' ';
    out_ += text;
    line_start_ = false;
  }

  void write_token(std::size_t i, bool space) { write(token_text(t_, i), space); }

  void pop_top_level() {
    if (!levels_.empty() && levels_.back() == 'T') levels_.pop_back();
  }

  std::size_t step(std::size_t i) {
    const Token& t = t_[i];
    const bool space = space_before(t_, i);
    if (inline_depth_ > 0) {
      write_token(i, space);
      if (opens_block(i)) ++inline_depth_;
      if (t.is(')') || word_is(t, "END")) --inline_depth_;
      return i;
    }
    Role role = Role::None;
    if (std::size_t n = phrase_at(i, role)) {
      std::string phrase;
      for (std::size_t k = 0; k < n; ++k) phrase += (k ? " " : "") + to_upper(t_[i + k].text);
      last_keyword_ = phrase;
      if (role == Role::Newline) {
        newline();
        write(phrase, space);
      } else {
        pop_top_level();
        newline();
        write(phrase, space);
        if (role == Role::TopLevel) levels_.push_back('T');
        newline();
      }
      return i + n - 1;
    }
    if (t.kind == TokenKind::Word && is_upper_keyword(t.text)) last_keyword_ = to_upper(t.text);
    switch (t.kind) {
      case TokenKind::Semicolon:
        write(";", false);
        levels_.clear();
        blocks_.clear();
        if (i + 1 < t_.size()) {
          out_.append(options_.lines_between_statements, '\n');
          line_start_ = true;
        }
        return i;
      case TokenKind::LineComment:
        line_comment(t.text, space);
        return i;
      case TokenKind::BlockComment:
        if (t.text.find('\n') == std::string_view::npos) break;  // a one-line comment stays in the line
        if (!line_start_) newline();
        write(t.text, space);
        newline();
        return i;
      default:
        break;
    }
    if (opens_block(i)) {
      write_token(i, space);
      if (fits_inline(i)) {
        inline_depth_ = 1;
      } else {
        blocks_.push_back(t.is('(') ? 'P' : 'C');
        levels_.push_back('B');
        newline();
      }
      return i;
    }
    if (closes_block(i) && !blocks_.empty()) {
      blocks_.pop_back();
      while (!levels_.empty() && levels_.back() == 'T') levels_.pop_back();
      if (!levels_.empty()) levels_.pop_back();
      newline();
      write_token(i, false);
      return i;
    }
    write_token(i, space);
    if (t.is(',') && last_keyword_ != "LIMIT") newline();
    return i;
  }

  void line_comment(std::string_view text, bool space) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // Only a comment that holds no comment marker can be closed inline, in a dialect that nests them too.
    if (options_.one_line && text.find("*/") == std::string_view::npos &&
        text.find("/*") == std::string_view::npos) {
      std::string_view body = text.substr(text[0] == '#' ? 1 : 2);
      while (!body.empty() && body.front() == ' ') body.remove_prefix(1);
      write("/* " + std::string(body) + " */", space);
      return;
    }
    write(text, space);
    if (options_.one_line) {
      out_ += '\n';  // a comment that cannot be closed inline still ends its line
      line_start_ = true;
    } else {
      newline();
    }
  }

  std::vector<Token> t_;
  const FormatOptions& options_;
  std::string out_;
  std::string levels_;  // 'T' for a clause's indentation, 'B' for a block's
  std::string blocks_;  // 'P' for "(", 'C' for CASE, innermost last
  std::string last_keyword_;
  std::size_t inline_depth_ = 0;
  bool line_start_ = true;
};

}  // namespace

std::string format_sql(std::string_view sql, const DialectRules& rules, const FormatOptions& options) {
  std::vector<Token> tokens;
  Tokenizer tokenizer(sql, rules, true, false);
  Token token;
  while (tokenizer.next(token))
    if (token.kind != TokenKind::Whitespace) tokens.push_back(token);
  return Formatter(std::move(tokens), options).run();
}

}  // namespace qx::query
