#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "query/token.h"

namespace qx::query {

// The tokenizer's keyword list, compared without regard to letter case. DEFAULT and PUBLIC are in it.
bool is_keyword(std::string_view word);

// Keywords that output writes in upper case. Kept to clause and operator words that no dialect lets an
// unquoted table name use, so that upper-casing never changes which table a case-sensitive server finds.
bool is_upper_keyword(std::string_view word);

std::string to_upper(std::string_view word);

// True when word, compared without regard to letter case, equals upper (which is upper case).
bool equals_upper(std::string_view word, std::string_view upper);

// Whether the token is the unquoted word upper (in any letter case), or one of the words of a list.
inline bool word_is(const Token& token, std::string_view upper) {
  return token.kind == TokenKind::Word && equals_upper(token.text, upper);
}
template <std::size_t N>
bool word_in(const Token& token, const std::string_view (&words)[N]) {
  return std::any_of(std::begin(words), std::end(words),
                     [&](std::string_view w) { return word_is(token, w); });
}

}  // namespace qx::query
