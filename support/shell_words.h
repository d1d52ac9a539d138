#pragma once
// Words of a command line by the quoting rules of a POSIX shell, without any expansion, and the
// reverse: a word quoted so that such a shell reads it back unchanged.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

// Splits `line` into words: unquoted blanks, tabs and line feeds separate words; single quotes keep
// everything literally; double quotes keep everything but a backslash before $ ` " \ or a line feed;
// outside quotes a backslash takes the next character literally and a backslash-line feed joins lines;
// an unquoted # at the start of a word comments out the rest of its line. None when a quote is left open
// or the line ends in a lone backslash.
std::optional<std::vector<std::string>> split_shell_words(std::string_view line);

// `word` unchanged when it is not empty and holds only ASCII letters, digits and + , - . / = _; else in
// single quotes, each ' written '\'' and each ! written '\!' (so that interactive shells do not expand it).
std::string quote_shell_word(std::string_view word);

// The words quoted and joined by single blanks.
std::string join_shell_words(std::span<const std::string> words);

}  // namespace qx
