#pragma once
// The one error type of the JSON reading engine. Every message text is built here, so the wording of
// all readers in the program stays identical.

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qx::json {

enum class ErrorKind {
  Syntax,  // malformed JSON text, trailing characters, recursion limit
  MissingField,
  DuplicateField,
  InvalidLength,
  InvalidType,
  InvalidValue,
  UnknownVariant,
};

// How an unexpected value is named inside "invalid type" and "invalid value" messages.
std::string describe_null();
std::string describe_bool(bool v);
std::string describe_unsigned(std::uint64_t v);
std::string describe_signed(std::int64_t v);
std::string describe_float(double v);
std::string describe_string(std::string_view v);
std::string describe_bytes();
std::string describe_sequence();
std::string describe_map();

// Shortest text that reads back to v: fixed notation for moderate exponents, "1e300" beyond,
// and always a decimal point or exponent so that 5432.0 stays recognisably a float.
std::string format_float(double v);

class Error : public std::exception {
 public:
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)), what_(message_) {}

  static Error syntax(std::string_view message) { return Error(ErrorKind::Syntax, std::string(message)); }
  static Error missing_field(std::string_view field);
  static Error duplicate_field(std::string_view field);
  static Error invalid_length(std::uint64_t n, std::string_view expected);
  static Error invalid_type(std::string_view what_came, std::string_view expected);
  static Error invalid_value(std::string_view what_came, std::string_view expected);
  // names: the accepted names in list order.
  static Error unknown_variant(std::string_view name, std::span<const std::string_view> names);

  ErrorKind kind() const { return kind_; }
  // The message without the position suffix.
  const std::string& message() const { return message_; }
  bool has_position() const { return line_.has_value(); }
  std::size_t line() const { return line_.value_or(0); }
  std::size_t column() const { return column_; }
  void set_position(std::size_t line, std::size_t column);

  const char* what() const noexcept override { return what_.c_str(); }

 private:
  ErrorKind kind_;
  std::string message_;
  std::string what_;
  std::optional<std::size_t> line_;
  std::size_t column_ = 0;
};

// "N elements in sequence", "1 element in sequence".
std::string elements_in_sequence(std::size_t n);

}  // namespace qx::json
