#pragma once
// Reading an object member by member when its keys are data (a map, a row keyed by column) rather than the
// fields of a record.

#include <string>
#include <string_view>
#include <utility>

#include "json/source.h"

namespace qx::json {

// Calls each(key) once per member in document order, with the source at the member's value; the key is a
// copy, since reading the value may reuse the text the key was borrowed from. `expect` names the object in
// the refusal of any other value.
template <class Each>
void read_members(Source& s, std::string_view expect, Each&& each) {
  if (s.peek() != Shape::Object) s.refuse(expect);
  s.enter_object();
  try {
    std::string_view key;
    for (bool first = true; s.next_key(first, key); first = false) each(std::string(key));
  } catch (Error& e) {
    throw s.fail_in(Shape::Object, std::move(e));
  }
  s.leave_object();
}

}  // namespace qx::json
