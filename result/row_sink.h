#pragma once
// The one contract every engine writes its rows into, cell by cell.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "result/value.h"

namespace qx::result {

// Takes cells as a reply is read, each in the one form it has.
class CellSink {
 public:
  virtual ~CellSink() = default;
  virtual void null() = 0;
  virtual void boolean(bool v) = 0;
  virtual void integer(std::int64_t v) = 0;
  virtual void unsigned_integer(std::uint64_t v) = 0;
  virtual void real(double v) = 0;
  // Good only for the call: a sink keeps a copy.
  virtual void text(std::string_view v) = 0;
  // A long text cell in parts, as it is read, then text_end(): the same cell as text() of the parts joined.
  // A sink that keeps cells where they are encoded puts each part there at once; by default they are joined
  // first.
  virtual void text_part(std::string_view part) { joined_.append(part); }
  virtual void text_end();
  virtual void bytes(SqlBytes&& v) = 0;
  // Room for a byte string of n bytes, which the caller fills before the next call: wire forms that are
  // decoded (base64, hex) go straight into the cell.
  virtual std::uint8_t* bytes_room(std::size_t n) = 0;
  // Any value, for engines whose cells have more kinds than JSON's.
  virtual void value(SqlValue&& v) = 0;

 private:
  std::string joined_;  // text_part()s so far
};

// Takes a result's rows cell by cell where no row list is wanted (a reply encoded as it is read).
class RowSink : public CellSink {
 public:
  // A result's rows begin; `known` are its columns as far as read yet, which tell how much room the rows
  // leave before them. Rows taken before are dropped: only one result's rows are kept.
  virtual void begin(const std::vector<Column>& known) = 0;
  virtual void end_row() = 0;
};

// Rows already in the row model into `sink` (after its begin()), each freed as it goes; `rows` ends empty.
void send_rows(RowList& rows, RowSink& sink);

// For a reader that counts a row's cells itself: where the sink lets it (EncodingRowSink), the cells go
// through uncounted() and the row ends with end_row(count); any other sink counts them as they come.
template <class Sink>
[[gnu::always_inline]] inline decltype(auto) uncounted_cells(Sink& sink) {
  if constexpr (requires { sink.uncounted(); })
    return sink.uncounted();
  else
    return (sink);
}
template <class Sink>
[[gnu::always_inline]] inline void end_counted_row(Sink& sink, std::size_t cells) {
  if constexpr (requires { sink.uncounted(); })
    sink.end_row(cells);
  else
    sink.end_row();
}

}  // namespace qx::result
