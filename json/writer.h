#pragma once
// Compact JSON writer: appends to one growing buffer, no blanks, no intermediate tree.

#include <cstdint>
#include <string>
#include <string_view>

namespace qx::json {

// Appends `v` as a JSON string literal: quotes, backslash and control characters escaped, other bytes as
// they are.
void append_quoted(std::string& out, std::string_view v);
// `v` as a JSON string literal.
std::string string_literal(std::string_view v);

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // A member name; the value written next belongs to it.
  void key(std::string_view name);
  void string(std::string_view v);
  void boolean(bool v);
  void null();
  void number(std::uint64_t v);
  void number(std::int64_t v);
  // A value that is already compact JSON text.
  void raw(std::string_view json);

 private:
  void before_value();
  void open(char c);
  void close(char c);
  template <class Int>
  void integer(Int v);

  std::string& out_;
  bool need_comma_ = false;
  bool after_key_ = false;
};

}  // namespace qx::json
