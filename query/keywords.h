#pragma once

#include <string>
#include <string_view>

namespace qx::query {

// The tokenizer's keyword list, compared without regard to letter case. DEFAULT and PUBLIC are in it.
bool is_keyword(std::string_view word);

// Keywords that output writes in upper case. Kept to clause and operator words that no dialect lets an
// unquoted table name use, so that upper-casing never changes which table a case-sensitive server finds.
bool is_upper_keyword(std::string_view word);

std::string to_upper(std::string_view word);

// True when word, compared without regard to letter case, equals upper (which is upper case).
bool equals_upper(std::string_view word, std::string_view upper);

}  // namespace qx::query
