#pragma once
// What the JSON row loop asks of a column once for every cell, for the engines whose cells come as strings:
// the column's form, kept at hand for the first columns, and the cell calls that follow from it.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engines/numbers.h"
#include "json/text_source.h"
#include "result/encoding_row_sink.h"
#include "result/row_sink.h"

namespace qx::engines {

// Per column: an Int64 or UInt64 decimal (kI64, kU64), a plain string that stays text as it is (kPlain), or
// a cell that is converted (kConverted). The first columns' forms sit where the row loop reaches them with
// one load and no bound but a constant.
class ColumnForms {
 public:
  static constexpr std::uint8_t kConverted = 0, kI64 = 1, kU64 = 2, kPlain = 4;
  static constexpr std::size_t kNear = 64;

  // The columns' forms; a column beyond them has no type, and its cells stay text.
  explicit ColumnForms(std::vector<std::uint8_t> forms = {}) : forms_(std::move(forms)) { settle(); }
  void add(std::uint8_t form) {
    forms_.push_back(form);
    settle();
  }
  // Every cell, of any column, converted from here on.
  void convert_all() {
    std::fill(forms_.begin(), forms_.end(), kConverted);
    beyond_ = kConverted;
    near_.fill(kConverted);
  }
  [[gnu::always_inline]] std::uint8_t operator[](std::size_t i) const {
    if (i < kNear) [[likely]]
      return near_[i];
    return i < forms_.size() ? forms_[i] : beyond_;
  }

 private:
  void settle() {
    near_.fill(beyond_);
    std::copy_n(forms_.begin(), std::min(forms_.size(), kNear), near_.begin());
  }

  std::vector<std::uint8_t> forms_;
  std::uint8_t beyond_ = kPlain;
  std::array<std::uint8_t, kNear> near_{};
};

// The cell calls the row loop makes by a column's form, into `sink`; an engine's cells derive from it and
// add what their own columns do with the rest (text(), other(), and decimal(i, d, kind) over
// decimal_written). The row's cells are counted by the loop (end_row(count)) where the sink lets it.
template <class Sink>
struct FormedCells {
  Sink& sink;
  ColumnForms forms;

  [[gnu::always_inline]] decltype(auto) out() { return result::uncounted_cells(sink); }
  void end_row(std::size_t cells) { result::end_counted_row(sink, cells); }

  // kI64 or kU64 for a decimal column, else 0.
  [[gnu::always_inline]] std::uint8_t decimal(std::size_t i) const {
    return forms[i] & (ColumnForms::kI64 | ColumnForms::kU64);
  }
  // A decimal of the column's kind written as its number; false, with nothing written, out of its range.
  // Both kinds take one road: a short decimal, in both ranges, is written with no branch on the kind.
  [[gnu::always_inline]] bool decimal_written(const json::TextSource::DecimalString& d, std::uint8_t kind) {
    const bool as_unsigned = kind & ColumnForms::kU64;
    if (!(as_unsigned ? decimal_integer<std::uint64_t>(d.magnitude, d.negative).has_value()
                      : decimal_integer<std::int64_t>(d.magnitude, d.negative).has_value()))
      return false;
    // In range, either kind's value has the bits of the magnitude or of its negation.
    const std::uint64_t bits = d.negative ? 0 - d.magnitude : d.magnitude;
    if constexpr (requires { out().integer_64(as_unsigned, bits); })
      out().integer_64(as_unsigned, bits);
    else if (as_unsigned)
      out().unsigned_integer(bits);
    else
      out().integer(static_cast<std::int64_t>(bits));
    return true;
  }
  // A plain string of a column that keeps it as text is copied into the reply as it is scanned.
  [[gnu::always_inline]] std::uint8_t* text_room(
      std::size_t i, std::size_t n) requires std::same_as<Sink, result::EncodingRowSink> {
    return forms[i] & ColumnForms::kPlain ? sink.text_room(n) : nullptr;
  }
  [[gnu::always_inline]] void text_written(
      std::size_t, std::size_t size) requires std::same_as<Sink, result::EncodingRowSink> {
    out().text_written(size);
  }
};

}  // namespace qx::engines
