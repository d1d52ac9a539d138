#pragma once
// What a test task throws, as the text the user would see.

#include <exception>
#include <string>
#include <utility>

namespace qx::db::testing {

// The display text of what `task` throws, or "(no error)".
template <class Runtime, class Task>
std::string error_text(Runtime& rt, Task task) {
  try {
    rt.block_on(std::move(task));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace qx::db::testing
