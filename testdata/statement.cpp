/*
 * Checks column descriptions, keeps the columns that have alternatives and renders INSERT text
 * from them. split_insert_columns refuses bad ranges and keys the random stream up front, so the
 * rendering functions draw without checking again. It leaves both row counts at zero; the caller
 * sets them, and next_insert_statement then counts the remaining rows down until none are left.
 */
#include "testdata/statement.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "testdata/random.h"
#include "testdata/values.h"

namespace qx::testdata {
namespace {

[[noreturn]] void refuse(const std::string& column, const std::string& what) {
  throw BatchInsertError("Column `" + column + "`: " + what);
}

template <class T>
std::string number_text(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    char buf[64];
    // Gives the shortest text that reads back as the same value; std::to_string would print six
    // decimals and show 1e-30 as 0.000000.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, end);
  } else {
    return std::to_string(v);
  }
}

template <class R>
void check_range(const std::string& column, const R& r) {
  if (r.min > r.max)
    refuse(column,
           "the minimum " + number_text(r.min) + " is greater than the maximum " + number_text(r.max));
}

void check(const std::string& column, const InsertValue& value) {
  if (const auto* r = std::get_if<RandomInteger>(&value)) check_range(column, *r);
  if (const auto* r = std::get_if<RandomText>(&value)) {
    check_range(column, *r);
    // The range check has passed by now, so limiting max limits min as well.
    if (r->max > kMaxTextLength)
      refuse(column, "a text length of " + std::to_string(r->max) + " is more than the limit of " +
                         std::to_string(kMaxTextLength) + " characters");
  }
  if (const auto* r = std::get_if<RandomFloat>(&value)) {
    // Finiteness is tested first because a NaN bound would slip through the min > max comparison.
    if (!std::isfinite(r->min) || !std::isfinite(r->max))
      refuse(column, "a float bound is beyond the range of a 32-bit float");
    check_range(column, *r);
    // Two finite bounds can still have a difference that overflows, and append_float multiplies by
    // that difference.
    if (!std::isfinite(r->max - r->min))
      refuse(column, "the float range from " + number_text(r->min) + " to " + number_text(r->max) +
                         " is wider than a 32-bit float can hold");
  }
}

}  // namespace

InsertBatch split_insert_columns(std::string entry, std::vector<InsertColumn> columns) {
  InsertBatch batch;
  batch.table = std::move(entry);
  for (auto& column : columns) {
    if (column.values.empty()) continue;
    for (const auto& value : column.values) check(column.name, value);
    // Looks at the columns kept so far, not at the loop position, so a skipped first column leaves
    // no leading comma.
    if (!batch.alternatives.empty()) batch.column_list += ", ";
    batch.column_list += column.name;
    batch.alternatives.push_back(std::move(column.values));
  }
  ensure_random_ready();
  return batch;
}

void append_insert_row(std::string& out, const Alternatives& alternatives, QuoteStyle quotes) {
  for (std::size_t c = 0; c < alternatives.size(); ++c) {
    if (c) out.append(", ");
    const auto& choices = alternatives[c];
    // Each list must be non-empty, or size() - 1 would wrap. A single choice costs no random draw.
    const auto pick = choices.size() == 1 ? 0 : random_up_to(choices.size() - 1);
    append_value(out, choices[pick], quotes);
  }
}

std::string generate_insert_row(const Alternatives& alternatives, QuoteStyle quotes) {
  std::string out;
  append_insert_row(out, alternatives, quotes);
  return out;
}

std::string render_insert_statement(const InsertBatch& batch, std::uint64_t rows) {
  std::string out;
  // Only an estimate to limit regrowth: per row, 4 bytes for the parentheses and the separator,
  // and 16 for each value.
  out.reserve(32 + batch.table.size() + batch.column_list.size() +
              rows * (4 + 16 * batch.alternatives.size()));
  out.append("INSERT INTO ").append(batch.table).append(" (").append(batch.column_list).append(")\nVALUES\n");
  for (std::uint64_t r = 0; r < rows; ++r) {
    if (r) out.append(",\n");
    out.push_back('(');
    append_insert_row(out, batch.alternatives, batch.quotes);
    out.push_back(')');
  }
  out.push_back(';');
  return out;
}

std::optional<std::string> next_insert_statement(InsertBatch& batch) {
  if (batch.rows_remaining == 0) return std::nullopt;
  // Takes at least one row, so a rows_per_statement of 0 still makes progress. With 250 rows left
  // and 100 per statement, the calls take 100, 100 and 50.
  const std::uint64_t n =
      std::min(batch.rows_remaining, std::max<std::uint64_t>(batch.rows_per_statement, 1));
  batch.rows_remaining -= n;
  return render_insert_statement(batch, n);
}

}  // namespace qx::testdata
