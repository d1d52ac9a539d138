#pragma once
// Percent-encoding for URLs: the encode sets, percent-decoding, and the
// application/x-www-form-urlencoded serializer and parser used for query strings.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::net {

// Each set is the one before it plus a few ASCII characters, except `Fragment`, which adds its own to
// `C0Control`. Bytes outside ASCII are in every set, so encoding UTF-8 byte by byte encodes each
// non-ASCII code point as its UTF-8 bytes.
enum class EncodeSet {
  C0Control,     // C0 controls and everything above "~"
  Fragment,      // C0Control + space " < > `
  Query,         // C0Control + space " # < >
  SpecialQuery,  // Query + '
  Path,          // Query + ? ` { }
  Userinfo,      // Path + / : ; = @ [ \ ] ^ |
  Component,     // Userinfo + $ % & + ,
  Form,          // Component + ! ' ( ) ~  (the form serializer writes a space as "+")
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `text` to `out` with every byte of `set` written as "%XX" (upper-case hex).
void percent_encode(std::string& out, std::string_view text, EncodeSet set);
std::string percent_encode(std::string_view text, EncodeSet set);

// "%XX" with two hex digits becomes that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

// Name/value pairs as the form serializer writes them: "a=1+2&b=%2F".
void append_form_pair(std::string& query, std::string_view name, std::string_view value);

// The form parser: sequences split on "&" (empty ones skipped), name and value split at the first "=",
// "+" read as a space, escapes decoded, ill-formed UTF-8 replaced with U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);

}  // namespace qx::net
