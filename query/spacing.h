#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "query/token.h"

namespace qx::query {

// The one-line layout shared by the canonical statement form and the formatter. tokens holds no white
// space; i indexes the token in question.

// Whether a blank goes between tokens[i - 1] and tokens[i].
bool space_before(std::span<const Token> tokens, std::size_t i);

// The text to write for tokens[i]: a keyword in upper case where that cannot change a name, else the
// token as written.
std::string token_text(std::span<const Token> tokens, std::size_t i);

// Whether tokens[i] is a word that names a function call: a word or name followed by "(" that is neither
// a clause keyword nor a table name after INTO, TABLE, REFERENCES, …
bool is_function_call(std::span<const Token> tokens, std::size_t i);

}  // namespace qx::query
