#pragma once

#include <span>
#include <string>

#include "query/dialect.h"

namespace qx::query {

struct DdlKind {
  bool table = false;    // databases, schemas, tables or views change, or the current database does
  bool suggest = false;  // table, or functions, indexes, types or search indexes change
};

// Judges each text by its first two words. Never fails: a text that does not tokenize is skipped.
DdlKind classify_ddl_statements(Dialect dialect, std::span<const std::string> sqls);

}  // namespace qx::query
