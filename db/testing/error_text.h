#pragma once
// What a test task throws, as the text the user would see.

#include <exception>
#include <string>
#include <utility>

#include "db/result_names.h"
#include "result/error.h"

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

// "Kind: text" of the DatabaseError that fn() throws, or "no error".
template <class Fn>
std::string kind_and_text(Fn&& fn) {
  try {
    fn();
  } catch (const DatabaseError& e) {
    return std::string(database_error_kind_name(e.kind())) + ": " + e.what();
  }
  return "no error";
}

}  // namespace qx::db::testing
