#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qx::pg {

// A result column as the caller sees it: built-in types by OID, other types by their catalog name.
struct PgColumn {
  std::string name;
  bool text_format = true;
  bool builtin = true;
  std::uint32_t oid = 0;
  std::string type_name;  // the built-in table's name, or the looked-up name (may be empty)
};

// The name of a built-in type, or nullptr for an OID that needs a catalog lookup.
const char* builtin_type_name(std::uint32_t oid);

enum class PgDecodeErrorKind {
  UnsupportedFormat,
  InvalidUtf8,
  ParseInt,
  ParseFloat,
  InvalidBytes,
  ParseBytes,
  InvalidBool,
  InvalidJson
};

class PgDecodeError : public std::exception {
 public:
  PgDecodeError(PgDecodeErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  PgDecodeErrorKind kind() const noexcept { return kind_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  PgDecodeErrorKind kind_;
  std::string text_;
};

struct PgBytes {
  std::vector<std::uint8_t> bytes;
  bool operator==(const PgBytes&) const = default;
};

// Null, bool, int16, int32, int64, uint32 (oid), float, double, text, bytes.
using PgValue = std::variant<std::monostate, bool, std::int16_t, std::int32_t, std::int64_t, std::uint32_t,
                             float, double, std::string, PgBytes>;

// True when decode_text_value gives the value's bytes as text unchanged (once they are valid UTF-8): callers
// that only copy bytes onward can skip building a PgValue for such columns.
bool decodes_as_plain_text(const PgColumn& column);

// A text-format bytea value ("\x" and hex digits) decoded without a PgValue: bytea_size gives its byte count
// and decode_bytea_to writes the bytes to out (room for bytea_size(value)). Both throw the PgDecodeError that
// decode_text_value throws for a value it refuses.
std::size_t bytea_size(std::string_view value);
void decode_bytea_to(std::string_view value, std::uint8_t* out);

// Turns one text-format value into a cell value by the column's type. Throws PgDecodeError.
PgValue decode_text_value(const PgColumn& column, std::optional<std::string_view> value);

}  // namespace qx::pg
