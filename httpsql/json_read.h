#pragma once
// Reading helpers for the engines' reply records beyond what the table-described records hold: lists read
// element by element and integers of a given width, all through the strict reader.

#include <cstddef>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

#include "json/source.h"
#include "json/text_source.h"
#include "json/writer.h"

namespace qx::httpsql {

namespace detail {
template <class S, class F>
void read_list(S& s, std::string_view expect, F&& each) {
  if (s.peek() != json::Shape::Array) s.refuse(expect);
  s.enter_array();
  std::size_t n = 0;
  try {
    while (s.next_element(n == 0)) {
      each();
      ++n;
    }
    s.leave_array(n);
  } catch (json::Error& e) {
    throw s.fail_in(json::Shape::Array, std::move(e));
  }
}
}  // namespace detail

// Calls each() once per element, with the source at that element; `expect` names the list in a refusal.
// Over text the source's calls are direct (its separators read inline): replies' rows and cells come by the
// million.
template <class F>
void read_json_list(json::Source& s, std::string_view expect, F&& each) {
  if (s.form() == json::Form::Text)
    detail::read_list(static_cast<json::TextSource&>(s), expect, each);
  else
    detail::read_list(s, expect, each);
}

// An integer of type T; a fraction or a number outside T's range is refused naming `expected` ("u64").
template <class T>
T read_json_integer(json::Source& s, std::string_view expected) {
  const auto n = s.take_number(expected);
  if (n.kind == json::Number::Kind::Unsigned &&
      n.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
    return static_cast<T>(n.u);
  if constexpr (std::is_signed_v<T>) {
    if (n.kind == json::Number::Kind::Signed && n.i >= std::numeric_limits<T>::min())
      return static_cast<T>(n.i);
  }
  throw s.stamp(json::Error::invalid_value(n.describe(), expected));
}

// The write half of a field that is only ever read.
template <class R>
void never_written(json::Writer&, const R&) {}

}  // namespace qx::httpsql
