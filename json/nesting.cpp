#include "json/nesting.h"

#include <utility>
#include <vector>

namespace qx::json {
namespace {

template <class Json>
bool deeper(const Json& root, std::size_t limit) {
  if (!root.is_structured()) return false;
  // Each entry is a container and the depth it stands at; children are pushed, never recursed into.
  std::vector<std::pair<const Json*, std::size_t>> pending{{&root, 1}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (depth > limit) return true;
    for (const auto& child : *value)
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace

bool nested_deeper_than(const nlohmann::json& value, std::size_t limit) {
  return deeper(value, limit);
}
bool nested_deeper_than(const nlohmann::ordered_json& value, std::size_t limit) {
  return deeper(value, limit);
}

std::string nesting_reason(std::size_t limit) {
  return "arrays and objects nested more than " + std::to_string(limit) + " levels deep";
}

}  // namespace qx::json
