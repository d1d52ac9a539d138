/*
 * Splits a command line in one pass and, in reverse, quotes words so that the split gives them
 * back. Each turn of the outer loop takes one separator, comment, escape, quoted run or plain
 * character. Pieces that touch gather in the same word, so a'b'"c" gives abc.
 */
#include "support/shell_words.h"

namespace qx {

std::optional<std::vector<std::string>> split_shell_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // a word has begun (an empty quoted word counts)
  const std::size_t n = line.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::move(word));
      // A moved-from string has no promised content, so it is emptied before the next word.
      word.clear();
      in_word = false;
      ++i;
    } else if (c == '#' && !in_word) {
      while (i < n && line[i] != '\n') ++i;
    } else if (c == '\\') {
      if (i + 1 >= n) return std::nullopt;
      // A joined line adds nothing and begins no word, so one between two blanks yields no empty
      // word.
      if (line[i + 1] != '\n') {
        word += line[i + 1];
        in_word = true;
      }
      i += 2;
    } else if (c == '\'') {
      const std::size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(line.substr(i + 1, close - i - 1));
      in_word = true;
      i = close + 1;
    } else if (c == '"') {
      ++i;
      for (;;) {
        if (i >= n) return std::nullopt;
        const char d = line[i];
        if (d == '"') break;
        if (d == '\\' && i + 1 < n) {
          const char e = line[i + 1];
          if (e == '$' || e == '`' || e == '"' || e == '\\') {
            word += e;
            i += 2;
            continue;
          }
          if (e == '\n') {
            i += 2;
            continue;
          }
        }
        // A backslash before any other character stays: "a\b" gives all three characters.
        word += d;
        ++i;
      }
      in_word = true;
      ++i;
    } else {
      word += c;
      in_word = true;
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

namespace {

bool is_plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == ',' ||
         c == '-' || c == '.' || c == '/' || c == '=' || c == '_';
}

}  // namespace

std::string quote_shell_word(std::string_view word) {
  bool plain = !word.empty();
  for (char c : word) plain = plain && is_plain(c);
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else if (c == '!') {
      out += "'\\!'";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string join_shell_words(std::span<const std::string> words) {
  std::string out;
  for (const auto& word : words) {
    // An empty word is quoted as '', so out is empty only before the first word.
    if (!out.empty()) out += ' ';
    out += quote_shell_word(word);
  }
  return out;
}

}  // namespace qx
