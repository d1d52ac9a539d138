#pragma once

namespace qx {
// Builds one visitor from the rows of a dispatch table.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
}  // namespace qx
