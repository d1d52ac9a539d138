/*
 * Prepares a string with the stringprep library's SASLprep profile and turns failures into
 * PgError, searching out the offending character when the library reports a prohibited one.
 */
#include "pg/saslprep.h"

#include <stringprep.h>

#include <cstdlib>
#include <memory>

#include "pg/error.h"

namespace qx::pg {
namespace {

int prepare(std::string_view text, std::string* out) {
  char* prepared = nullptr;
  int rc = stringprep_profile(std::string(text).c_str(), &prepared, "SASLprep", Stringprep_profile_flags(0));
  // The library allocates the result with malloc, so it is freed here on success and failure
  // alike. A null out asks for the return code alone.
  std::unique_ptr<char, decltype(&std::free)> owner(prepared, &std::free);
  if (rc == STRINGPREP_OK && out) *out = prepared;
  return rc;
}

std::size_t utf8_char_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 6) return 2;
  if ((lead >> 4) == 14) return 3;
  return 4;
}

// The library reports that some character is prohibited but not which: test them one by one.
std::string first_prohibited(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // The minimum keeps a truncated last character inside the text. In `n=a` followed by 0x07, the
    // first three characters pass and the fourth is returned.
    std::size_t n = std::min(utf8_char_length(static_cast<unsigned char>(text[i])), text.size() - i);
    if (prepare(text.substr(i, n), nullptr) == STRINGPREP_CONTAINS_PROHIBITED)
      return std::string(text.substr(i, n));
    i += n;
  }
  return "?";
}

}  // namespace

std::string saslprep(std::string_view text) {
  if (text.empty()) throw PgError::saslprep("empty string");
  std::string out;
  switch (int rc = prepare(text, &out)) {
    case STRINGPREP_OK:
      // Input that is not empty can still become so: a lone soft hyphen maps to nothing.
      if (out.empty()) throw PgError::saslprep("empty string");
      return out;
    case STRINGPREP_CONTAINS_PROHIBITED:
      throw PgError::saslprep("prohibited character `" + first_prohibited(text) + "`");
    case STRINGPREP_BIDI_BOTH_L_AND_RAL:
    case STRINGPREP_BIDI_LEADTRAIL_NOT_RAL:
    case STRINGPREP_BIDI_CONTAINS_PROHIBITED:
      throw PgError::saslprep("prohibited bidirectional text");
    default:
      throw PgError::saslprep(stringprep_strerror(static_cast<Stringprep_rc>(rc)));
  }
}

}  // namespace qx::pg
