#pragma once
// The struct-reading loop every reply reader shares.

#include "engines/databricks/thrift_binary.h"

namespace qx::engines::tcli::detail {

// Calls on_field(id) for each field up to the stop byte; a field it does not take (returns false) is
// skipped by its type byte.
template <class F>
void read_fields(thrift::Reader& r, F on_field) {
  for (;;) {
    const auto f = r.field();
    if (f.type == thrift::TType::Stop) return;
    if (!on_field(f.id)) r.skip(f.type);
  }
}

// A list whose elements are read as `element_size`-byte-at-least values by read_one(); the wire's element
// type is not compared.
template <class T, class F>
std::vector<T> read_list(thrift::Reader& r, std::size_t element_size, F read_one) {
  const std::size_t n = r.list_begin(element_size);
  std::vector<T> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(read_one());
  return out;
}

}  // namespace qx::engines::tcli::detail
