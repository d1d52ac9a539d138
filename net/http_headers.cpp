/*
 * Looks up reply headers, checks header names and values, and turns a body into UTF-8 text. The
 * body's charset comes from its content type; other charsets than UTF-8 go through iconv, and
 * whenever that fails the original bytes are read as UTF-8 instead.
 */
#include "net/http_headers.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>

#include "support/ascii.h"
#include "support/utf8.h"

namespace qx::net {

bool header_name_equal(std::string_view a, std::string_view b) {
  return ascii_iequals(a, b);
}

// The view points into fields_, so changing the headers may leave it dangling.
std::optional<std::string_view> HttpHeaders::first(std::string_view name) const {
  for (const auto& [n, v] : fields_)
    if (header_name_equal(n, name)) return v;
  return std::nullopt;
}

std::vector<std::string_view> HttpHeaders::all(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [n, v] : fields_)
    if (header_name_equal(n, name)) values.emplace_back(v);
  return values;
}

bool valid_header_name(std::string_view name) {
  static constexpr std::string_view kTokenPunct = "!#$%&'*+-.^_`|~";
  // all_of is true for an empty range, so an empty name needs its own refusal.
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || kTokenPunct.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(),
                      [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

namespace {

// Yields "iso-8859-1" for `text/html; charset="ISO-8859-1"; a=b`: lower-cased, unquoted and cut at
// the ';'. A "charset=" with nothing after it gives an empty string, which the caller treats as
// UTF-8.
std::string charset_of(std::string_view content_type) {
  const std::string lower = to_ascii_lower(content_type);
  const auto at = lower.find("charset=");
  if (at == std::string::npos) return "utf-8";
  std::string value = lower.substr(at + 8);
  value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
  const auto end = value.find_first_of("; \t\r\n");
  return end == std::string::npos ? value : value.substr(0, end);
}

}  // namespace

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  const std::string charset = charset_of(content_type);
  if (charset == "utf-8" || charset == "utf8" || charset.empty()) return utf8_lossy(body);
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(body);
  // Four bytes for each input byte and 16 spare; a conversion needing more fails like one with
  // invalid input.
  std::string out(body.size() * 4 + 16, '\0');
  char* in_ptr = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  const std::size_t r = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  // A failed conversion may have stopped midway, so its partial output is discarded.
  if (r == static_cast<std::size_t>(-1)) return utf8_lossy(body);
  out.resize(out.size() - out_left);
  return utf8_lossy(out);
}

}  // namespace qx::net
