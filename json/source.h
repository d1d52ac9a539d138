#pragma once
// The pull interface that every reader of a record, union or enumeration is written against. Three
// sources implement it: JSON text (TextSource), buffered content and parsed values (TreeSource).
// They differ only where the rules differ by input form; those places are the virtual calls below.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/error.h"

namespace qx::json {

enum class Form { Text, Buffered, Parsed };
enum class Shape { Null, Bool, Number, String, Bytes, Array, Object };

struct Number {
  enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string describe() const;
  // The number as a double: an integer converted, a float as read.
  double as_f64() const {
    switch (kind) {
      case Kind::Unsigned:
        return static_cast<double>(u);
      case Kind::Signed:
        return static_cast<double>(i);
      case Kind::Float:
        break;
    }
    return f;
  }
};

// a == b without a call to memcmp, for the short keys and names of replies: 8, 4, 2 or 1 byte(s) at a time,
// the last load overlapping the one before it.
inline bool same_key(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const auto differ = [&](std::size_t at, auto word) {
    decltype(word) x, y;
    std::memcpy(&x, a.data() + at, sizeof x);
    std::memcpy(&y, b.data() + at, sizeof y);
    return x != y;
  };
  if (n >= 8) {
    for (std::size_t at = 0; at + 8 < n; at += 8) {
      if (differ(at, std::uint64_t{})) return false;
    }
    return !differ(n - 8, std::uint64_t{});
  }
  if (n >= 4) return !differ(0, std::uint32_t{}) && !differ(n - 4, std::uint32_t{});
  if (n >= 2) return !differ(0, std::uint16_t{}) && !differ(n - 2, std::uint16_t{});
  return n == 0 || a[0] == b[0];
}

// The names a union or enumeration accepts, in the order its unknown-variant error lists them.
struct VariantNames {
  std::span<const std::string_view> names;
  std::span<const int> variants;  // the variant each name selects
  std::size_t count = 0;          // number of variants, for the index form of buffered content
  int fallback = -1;              // variant taken by every unknown name, or -1 for an error

  int by_name(std::string_view name) const;
  int by_index(std::uint64_t index) const;
};

class Source {
 public:
  explicit Source(Form form) : form_(form) {}
  virtual ~Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  Form form() const { return form_; }

  // The shape of the next value, without consuming it.
  virtual Shape peek() = 0;
  // Consumes a null and returns true; leaves anything else.
  virtual bool take_null() = 0;
  virtual bool take_bool(std::string_view expected) = 0;
  virtual std::string take_string(std::string_view expected) = 0;
  virtual Number take_number(std::string_view expected) = 0;
  // Consumes the next value (a scalar; containers are named without consuming) and throws
  // "invalid type: <it>, expected <expected>".
  [[noreturn]] virtual void invalid_type(std::string_view expected) = 0;
  // The same through a non-virtual call, so that callers' control flow sees that it never returns.
  [[noreturn]] void refuse(std::string_view expected);

  // Containers. `first` is true for the first call after enter_*; next_* return false at the end
  // without consuming the closing bracket, which leave_* consumes.
  virtual void enter_object() = 0;
  virtual bool next_key(bool first, std::string_view& key) = 0;
  // Buffered content built by other readers may key a member by field position instead of name;
  // after next_key, the position when the key was an integer.
  virtual std::optional<std::uint64_t> key_index() const { return std::nullopt; }
  virtual void leave_object() = 0;
  virtual void enter_array() = 0;
  virtual bool next_element(bool first) = 0;
  // Closes an array read as `fields` fields; longer arrays fail in the words of the form.
  virtual void leave_array(std::size_t fields) = 0;

  virtual void skip() = 0;
  // Takes the next value as buffered content, to be read once its type is known.
  virtual std::unique_ptr<Source> buffer() = 0;

  // A variant name where a "type" member or an enumeration value stands: a string, or an object
  // whose single member is the name with a unit value.
  virtual int take_tag(const VariantNames& names) = 0;
  // A variant name where only a name may stand (the first element of an array form).
  virtual int take_identifier(const VariantNames& names) = 0;

  // Gives an error raised by a scalar reader its position (text only).
  virtual Error stamp(Error e) { return e; }
  // The same for an error raised inside an object or array being read: the position is taken
  // after its closing bracket, when that comes next.
  virtual Error fail_in(Shape container, Error e) {
    (void)container;
    return e;
  }

 private:
  Form form_;
};

}  // namespace qx::json
