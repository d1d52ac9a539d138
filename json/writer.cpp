/*
 * Writes JSON straight into the caller's string, with two flags in place of a nesting stack.
 * before_value() runs ahead of each value and decides on the comma, and key() sets after_key_ so
 * that the member's value gets none. Opening a container clears need_comma_ and closing one sets
 * it, which is all the enclosing level needs to go on. Callers must pair begin and end calls and
 * write one value after each key.
 */
#include "json/writer.h"

#include <charconv>

namespace qx::json {

void append_quoted(std::string& out, std::string_view v) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Start of the stretch not yet copied; bytes that need no escape are appended together when an
  // escape or the end is reached.
  std::size_t run = 0;
  for (std::size_t k = 0; k < v.size(); ++k) {
    auto c = static_cast<unsigned char>(v[k]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(v.substr(run, k - run));
    run = k + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(v.substr(run));
  out += '"';
}

std::string string_literal(std::string_view v) {
  std::string out;
  append_quoted(out, v);
  return out;
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
  } else if (need_comma_) {
    out_ += ',';
  }
  need_comma_ = true;
}

void Writer::open(char c) {
  before_value();
  out_ += c;
  // In [1,2] the 1 finds this false and sets it, so only the 2 gets a comma.
  need_comma_ = false;
}

void Writer::close(char c) {
  out_ += c;
  need_comma_ = true;
}

void Writer::key(std::string_view name) {
  if (need_comma_) out_ += ',';
  append_quoted(out_, name);
  out_ += ':';
  need_comma_ = true;
  after_key_ = true;
}

void Writer::string(std::string_view v) {
  before_value();
  append_quoted(out_, v);
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

template <class Int>
void Writer::integer(Int v) {
  before_value();
  // The longest 64-bit decimals take 20 characters, so to_chars has room for any value.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::number(std::uint64_t v) {
  integer(v);
}
void Writer::number(std::int64_t v) {
  integer(v);
}

void Writer::raw(std::string_view json) {
  before_value();
  out_.append(json);
}

}  // namespace qx::json
