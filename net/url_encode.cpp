/*
 * Encodes and decodes the percent escapes of URLs, and builds and splits form-style query strings
 * on top of them. in_encode_set() decides for each byte, the appending percent_encode() writes the
 * escapes, and the form functions add the rule that a space travels as "+". The work is done on
 * bytes, so the input need not be valid UTF-8; parse_form() repairs the text after decoding.
 */
#include "net/url_encode.h"

#include "support/utf8.h"

namespace qx::net {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool in_one_of(unsigned char b, std::string_view chars) {
  return chars.find(static_cast<char>(b)) != std::string_view::npos;
}

}  // namespace

bool in_encode_set(unsigned char b, EncodeSet set) {
  // The cut at 0x20 leaves the space itself to the sets below, so C0Control keeps it.
  if (b < 0x20 || b > 0x7e) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return in_one_of(b, " \"<>`");
    case EncodeSet::Query:
      return in_one_of(b, " \"#<>");
    case EncodeSet::SpecialQuery:
      return in_one_of(b, " \"#<>'");
    case EncodeSet::Path:
      return in_one_of(b, " \"#<>?`{}");
    case EncodeSet::Userinfo:
      return in_one_of(b, " \"#<>?`{}/:;=@[\\]^|");
    case EncodeSet::Component:
      return in_one_of(b, " \"#<>?`{}/:;=@[\\]^|$%&+,");
    case EncodeSet::Form:
      return in_one_of(b, " \"#<>?`{}/:;=@[\\]^|$%&+,!'()~");
  }
  return true;
}

void percent_encode(std::string& out, std::string_view text, EncodeSet set) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (in_encode_set(b, set)) {
      out += '%';
      // The high four bits give the first digit: 0xE9 becomes "%E9" from 14 and 9.
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  percent_encode(out, text, set);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text, so a trailing "%4" is kept. Output is not scanned
    // again: "%252F" gives "%2F".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void append_form_pair(std::string& query, std::string_view name, std::string_view value) {
  if (!query.empty()) query += '&';
  auto write = [&](std::string_view text) {
    for (char c : text) {
      // A literal "+" is escaped by the Form set, so it cannot be mistaken for a space: "a b" and
      // "1+2" give "a+b=1%2B2".
      if (c == ' ') {
        query += '+';
      } else {
        percent_encode(query, std::string_view(&c, 1), EncodeSet::Form);
      }
    }
  };
  write(name);
  query += '=';
  write(value);
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto decode = [](std::string_view text) {
    std::string plus_as_space(text);
    // Must precede decoding, or a "+" that came from "%2B" would turn into a space as well.
    for (char& c : plus_as_space) {
      if (c == '+') c = ' ';
    }
    return utf8_lossy(percent_decode(plus_as_space));
  };
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view sequence = query.substr(start, end - start);
    if (!sequence.empty()) {
      const std::size_t eq = sequence.find('=');
      const std::string_view name = sequence.substr(0, eq);
      const std::string_view value =
          eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
      pairs.emplace_back(decode(name), decode(value));
    }
    // After the last sequence this is size + 1, which ends the loop.
    start = end + 1;
  }
  return pairs;
}

}  // namespace qx::net
