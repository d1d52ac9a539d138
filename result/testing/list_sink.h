#pragma once
// A sink that keeps the rows it is given as a row list, for tests that compare a streamed reader's rows with
// the same cells converted one by one.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "result/row_sink.h"

namespace qx::result::testing {

class ListSink final : public RowSink {
 public:
  void begin(const std::vector<Column>&) override { rows.clear(); }
  void end_row() override { rows.push_back(std::exchange(row, {})); }
  void null() override { row.emplace_back(); }
  void boolean(bool v) override { row.emplace_back(v); }
  void integer(std::int64_t v) override { row.emplace_back(v); }
  void unsigned_integer(std::uint64_t v) override { row.emplace_back(v); }
  void real(double v) override { row.emplace_back(v); }
  void text(std::string_view v) override { row.emplace_back(std::string(v)); }
  void bytes(SqlBytes&& v) override { row.emplace_back(std::move(v)); }
  std::uint8_t* bytes_room(std::size_t n) override {
    row.emplace_back(SqlBytes(n));
    return std::get<SqlBytes>(row.back().v).data();
  }
  void value(SqlValue&& v) override { row.push_back(std::move(v)); }
  RowList rows;
  Row row;
};

}  // namespace qx::result::testing
