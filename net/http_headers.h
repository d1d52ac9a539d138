#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::net {

// Header fields in the order they came, every value of a repeated name kept. Names compare without
// regard to ASCII case.
class HttpHeaders {
 public:
  using Field = std::pair<std::string, std::string>;

  void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
  // An obsolete folded line continues the last value.
  void extend_last(std::string_view more) {
    fields_.back().second += ' ';
    fields_.back().second += more;
  }
  void clear() { fields_.clear(); }
  bool empty() const { return fields_.empty(); }
  const std::vector<Field>& fields() const { return fields_; }

  std::optional<std::string_view> first(std::string_view name) const;
  std::vector<std::string_view> all(std::string_view name) const;

 private:
  std::vector<Field> fields_;
};

bool header_name_equal(std::string_view a, std::string_view b);

// A name is an HTTP token; a value holds no control character but tab (so no header can be smuggled in).
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

// The reply body as UTF-8 text, decoded by the charset of `content_type` (UTF-8 when none is named or the
// charset is unknown); ill-formed sequences become U+FFFD.
std::string decode_body_text(std::string_view body, std::string_view content_type);

}  // namespace qx::net
