/*
 * Words numbers for error messages and turns a variant's name or index into its number, the same
 * for every source.
 */
#include "json/source.h"

#include <exception>

namespace qx::json {

std::string Number::describe() const {
  switch (kind) {
    case Kind::Unsigned:
      return describe_unsigned(u);
    case Kind::Signed:
      return describe_signed(i);
    case Kind::Float:
      break;
  }
  return describe_float(f);
}

void Source::refuse(std::string_view expected) {
  invalid_type(expected);
  std::terminate();  // invalid_type always throws
}

int VariantNames::by_name(std::string_view name) const {
  // `variants` runs parallel to `names`, so several names can select one variant.
  for (std::size_t k = 0; k < names.size(); ++k)
    if (same_key(names[k], name)) return variants[k];
  if (fallback >= 0) return fallback;
  throw Error::unknown_variant(name, names);
}

int VariantNames::by_index(std::uint64_t index) const {
  // Compared before narrowing to int: with a count of 3, 2 passes and 3 throws.
  if (index < count) return static_cast<int>(index);
  throw Error::invalid_value(describe_unsigned(index), "variant index 0 <= i < " + std::to_string(count));
}

}  // namespace qx::json
