#pragma once
// Turning a BatchInsertOptions into INSERT text with random rows. The text is the same for every engine
// except for how a Custom text is quoted (QuoteStyle).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testdata/options.h"

namespace qx::testdata {

// Standard SQL doubles only the quote mark. An engine that always reads `\` as an escape (Manticore Search)
// also gets `\` doubled, so that a text reaches it as it was typed. The PostgreSQL family reads `\` in a
// plain literal as an escape when the session's standard_conforming_strings is off: a text holding one goes
// as an E'' literal with `\` doubled, which reads the same under either setting.
enum class QuoteStyle : std::uint8_t { Standard, BackslashEscapes, EscapeString };

using Alternatives = std::vector<std::vector<InsertValue>>;

struct InsertBatch {
  std::string table;          // `entry`, unchanged
  std::string column_list;    // the kept columns' names, unchanged, joined by ", "
  Alternatives alternatives;  // per kept column, its non-empty list of alternatives
  std::uint64_t rows_per_statement = 0;
  std::uint64_t rows_remaining = 0;
  QuoteStyle quotes = QuoteStyle::Standard;
};

// The largest RandomText length accepted, in characters.
inline constexpr std::uint64_t kMaxTextLength = std::uint64_t{1} << 20;

// Keeps the columns that have alternatives. Refuses, before any text exists, what the generator cannot
// draw from (throws BatchInsertError naming the column): a minimum above its maximum, a float range whose
// width is not finite in f32, a text longer than kMaxTextLength, a system random source that fails.
InsertBatch split_insert_columns(std::string entry, std::vector<InsertColumn> columns);

// The next statement of at most rows_per_statement rows, or none when no rows remain.
std::optional<std::string> next_insert_statement(InsertBatch& batch);

// "INSERT INTO {table} ({columns})\nVALUES\n(row),\n(row);" with `rows` fresh rows.
std::string render_insert_statement(const InsertBatch& batch, std::uint64_t rows);

// One row's literals joined by ", ", without the parentheses.
std::string generate_insert_row(const Alternatives& alternatives, QuoteStyle quotes = QuoteStyle::Standard);
// The same, appended to `out`.
void append_insert_row(std::string& out, const Alternatives& alternatives,
                       QuoteStyle quotes = QuoteStyle::Standard);

}  // namespace qx::testdata
