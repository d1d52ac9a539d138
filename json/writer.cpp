#include "json/writer.h"

#include <charconv>

namespace qx::json {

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
  need_comma_ = false;
}

void Writer::close(char c) {
  out_ += c;
  need_comma_ = true;
}

void Writer::key(std::string_view name) {
  if (need_comma_) out_ += ',';
  append_string(name);
  out_ += ':';
  need_comma_ = true;
  after_key_ = true;
}

void Writer::string(std::string_view v) {
  before_value();
  append_string(v);
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::number(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::number(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::append_string(std::string_view v) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  std::size_t run = 0;
  for (std::size_t k = 0; k < v.size(); ++k) {
    auto c = static_cast<unsigned char>(v[k]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(v.substr(run, k - run));
    run = k + 1;
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\t':
        out_ += "\\t";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\r':
        out_ += "\\r";
        break;
      default:
        out_ += "\\u00";
        out_ += kHex[c >> 4];
        out_ += kHex[c & 0xF];
    }
  }
  out_.append(v.substr(run));
  out_ += '"';
}

}  // namespace qx::json
