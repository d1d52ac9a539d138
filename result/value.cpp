/*
 * Splits a flat, row-major cell list into rows, takes one text out of rows, and times work on the
 * steady clock. A duration needs a start from monotonic_ns, handed back to elapsed_millis.
 */
#include "result/value.h"

#include <chrono>

#include "result/error.h"
#include "support/utf8.h"

namespace qx::result {

RowList values_into_rows(std::vector<FlatValue> values, std::size_t column_count) {
  RowList rows;
  if (column_count == 0 || values.empty()) return rows;
  // The division rounds down, so a short last row is not counted: 5 values in 2 columns reserve 2
  // rows and fill 3.
  rows.reserve(values.size() / column_count);
  std::size_t p = 0;
  for (auto& value : values) {
    if (p == 0) {
      rows.emplace_back().reserve(column_count);
    }
    auto& row = rows.back();
    // The case numbers are positions in FlatValue, so reordering that variant breaks this switch.
    switch (value.index()) {
      case 0:
        row.emplace_back();
        break;
      case 1:
        row.emplace_back(std::get<1>(value));
        break;
      case 2:
        row.emplace_back(std::get<2>(value));
        break;
      case 3:
        row.emplace_back(std::move(std::get<3>(value)));
        break;
      default: {
        auto& text = std::get<4>(value);
        if (!qx::is_valid_utf8(text)) {
          throw DatabaseError(DatabaseErrorKind::Kestrune, "Only UTF-8 'TEXT' value is supported");
        }
        row.emplace_back(std::move(text));
      }
    }
    p = (p + 1 == column_count) ? 0 : p + 1;
  }
  return rows;
}

std::string take_first_string(RowList rows) {
  if (!rows.empty() && !rows.front().empty()) {
    if (auto* text = std::get_if<std::string>(&rows.front().front().v)) return std::move(*text);
  }
  throw DatabaseError::io("Received no result of type 'String'");
}

std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::uint32_t elapsed_millis(std::int64_t start_ns) {
  // The cast keeps the low 32 bits, so 4,294,967,296 ms, about 49.7 days, reads as 0.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(monotonic_ns() - start_ns) / 1'000'000);
}

}  // namespace qx::result
