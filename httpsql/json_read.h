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

// One row sent as an array of cells, read into `cells`: over text by json::TextSource::read_row (its typed
// calls for the plain scalars, one loop per row), over other forms each cell by cells.other(i, source).
// Returns the count of cells.
template <class Cells>
std::size_t read_json_row(json::Source& s, std::string_view expect, Cells& cells) {
  if (s.form() == json::Form::Text) return static_cast<json::TextSource&>(s).read_row(expect, cells);
  std::size_t n = 0;
  detail::read_list(s, expect, [&] { cells.other(n++, s); });
  return n;
}

// A list of such rows (`expect` names the list and each row), each row's count of cells then handed to
// row_end(count): over text by json::TextSource::read_rows, which reads the rows that stand compact in one
// loop, with no call per row.
template <class Cells, class RowEnd>
std::size_t read_json_rows(json::Source& s, std::string_view expect, Cells& cells, RowEnd&& row_end) {
  if (s.form() == json::Form::Text)
    return static_cast<json::TextSource&>(s).read_rows(expect, cells, row_end);
  std::size_t rows = 0;
  detail::read_list(s, expect, [&] {
    row_end(read_json_row(s, expect, cells));
    ++rows;
  });
  return rows;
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
