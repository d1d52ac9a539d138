/*
 * Reads a reply document into TrinoQueryResponse and turns its cells into SQL values. The Describe
 * records tell the JSON reader which fields to expect, and read_data handles the rows in one of
 * two ways: straight into a sink through RowCells when the columns are known, or into data, for
 * trino_convert_page to finish later. The two ways must give the same cells and the same failure,
 * so a change to one needs the other changed too. TrinoRowStream holds what outlasts a single
 * reply: the columns, whether the sink has begun, and a decoding failure.
 */
#include "engines/trino/trino_reply.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "httpsql/json_read.h"
#include "httpsql/json_value.h"
#include "httpsql/text.h"
#include "json/record.h"
#include "json/text_source.h"
#include "query/pretty_json.h"
#include "result/encoding_row_sink.h"
#include "support/base64.h"

namespace qx::engines {
namespace {

// Goes by the JSON kind alone, without the column's type; varbinary text comes out as a plain
// string, for the callers to decode.
result::SqlValue read_cell(json::Source& s) {
  switch (s.peek()) {
    case json::Shape::Null:
      s.take_null();
      return result::SqlValue();
    case json::Shape::Bool:
      return result::SqlValue(s.take_bool(json::kExpectBool));
    case json::Shape::Number: {
      const auto n = s.take_number("a number");
      if (n.kind == json::Number::Kind::Unsigned) {
        // Values up to 2^63-1 are stored as signed, so 5 and -5 in one column have the same kind.
        // 9223372036854775808 no longer fits and stays unsigned.
        if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          return result::SqlValue(static_cast<std::int64_t>(n.u));
        return result::SqlValue(n.u);
      }
      if (n.kind == json::Number::Kind::Signed) return result::SqlValue(n.i);
      return result::SqlValue(n.f);
    }
    case json::Shape::String:
      return result::SqlValue(s.take_string(json::kExpectString));
    default:
      // Arrays and objects reach the pages as indented JSON text.
      return result::SqlValue(query::pretty_json(httpsql::read_json_value(s)));
  }
}

// The member is a template argument, so each use yields a plain function for a field's table
// entry. Null leaves the optional empty; the text "u64" or "i32" is what an error says was
// expected.
template <class R, class T, std::optional<T> R::*M>
void optional_integer(json::Source& s, R& r) {
  if (s.take_null()) return;
  r.*M = httpsql::read_json_integer<T>(s, std::is_same_v<T, std::uint64_t> ? "u64" : "i32");
}

// Has its own reader so that the code is held to 32 bits: 2147483648 is refused.
void read_error_code(json::Source& s, TrinoQueryError& r) {
  r.error_code = httpsql::read_json_integer<std::int32_t>(s, "i32");
}

// Null leaves the columns absent, while [] gives a present, empty list. run_query tells the two
// apart: rows are dropped without columns, but kept with an empty list.
void read_columns(json::Source& s, TrinoQueryResponse& r) {
  if (s.take_null()) return;
  auto& columns = r.columns.emplace();
  httpsql::read_json_list(s, "a sequence", [&] { columns.push_back(json::read_value<TrinoColumn>(s)); });
}

// An exact match on the type as sent, the same test trino_convert_page makes.
bool is_varbinary(const TrinoColumn& c) {
  return c.type == "varbinary";
}

// A row's cells into the stream's sink, converted as trino_convert_page converts a page; once a varbinary
// cell has failed, the rest are read over. Plain strings come from the row reader's loop, the rest cell by
// cell.
template <class Sink>
struct RowCells {
  TrinoRowStream& stream;
  Sink& sink;
  std::vector<char> varbinary;  // bytes, not bits: looked at once a cell
  // Scratch space for strings that are read over after a failure.
  std::string keep;

  // Rows may be longer than the column list; cells beyond it are not varbinary.
  bool base64(std::size_t i) const { return i < varbinary.size() && varbinary[i]; }
  // A bad cell is recorded, not thrown, so the rest of the reply is still parsed and a syntax
  // error further on is reported first, as when a whole page is read before it is converted.
  [[gnu::always_inline]] void text(std::size_t i, std::string_view v) {
    if (stream.failure) return;
    if (!base64(i)) return sink.text(v);
    if (auto bytes = base64_decode(v))
      sink.bytes(std::move(*bytes));
    else
      stream.failure = "invalid Base64 text";
  }
  // Must consume exactly one value on every path, even after a failure, or the reader would lose
  // its place in the row.
  void other(std::size_t i, json::Source& s) {
    if (!base64(i) && s.peek() == json::Shape::String) {
      // Copied once, from the reply into the row: a long one as it is read.
      if (stream.failure)
        json::take_string_view(s, json::kExpectString, keep);
      else
        httpsql::read_text_cell(s, json::kExpectString, sink);
      return;
    }
    // Read before the failure is looked at, because the source has to move past the cell either
    // way.
    result::SqlValue cell = read_cell(s);
    if (stream.failure) return;
    // In a varbinary column just strings are decoded; null or a number passes through by its kind.
    if (base64(i) && cell.kind() == result::SqlKind::String)
      text(i, std::get<std::string>(cell.v));
    else
      sink.value(std::move(cell));
  }
};

// The rows of a reply into the stream's sink.
void stream_rows(json::Source& s, TrinoRowStream& stream) {
  // The caller has made sure the columns are known.
  const auto& columns = *stream.columns;
  // Also runs for an empty data list, so the sink learns the columns before any row.
  if (!stream.begun) {
    stream.sink->begin(trino_result_columns(columns));
    stream.begun = true;
  }
  result::with_row_sink(*stream.sink, [&](auto& sink) {
    RowCells<std::remove_reference_t<decltype(sink)>> cells{stream, sink, {}, {}};
    // Worked out once per reply, so a cell looks up a flag instead of comparing type names.
    for (const auto& c : columns) cells.varbinary.push_back(is_varbinary(c));
    // After a failure no row is ended, which can leave the sink's last row unfinished; run_query
    // then throws.
    httpsql::read_json_rows(s, "a sequence", cells, [&](std::size_t) {
      if (!stream.failure) sink.end_row();
    });
  });
}

void read_data(json::Source& s, TrinoQueryResponse& r) {
  if (s.take_null()) return;
  if (auto* stream = r.stream) {
    // The columns the rows are read by, where they are known already: the statement's, else (and always
    // on the first reply) the ones this reply gave before its data. Otherwise the rows are kept, and the
    // reply's end decides.
    if (r.columns && (stream->first || !stream->columns)) stream->columns = r.columns;
    // Returns with r.data empty, which keeps run_query from converting and sending the same rows
    // again.
    if (stream->columns && (!stream->first || r.columns)) return stream_rows(s, *stream);
  }
  // Present even for an empty list. The cells are still unconverted here: varbinary ones hold
  // their Base64 text.
  auto& rows = r.data.emplace();
  httpsql::read_json_list(s, "a sequence", [&] {
    auto& row = rows.emplace_back();
    httpsql::read_json_list(s, "a sequence", [&] { row.push_back(read_cell(s)); });
  });
}

}  // namespace
}  // namespace qx::engines

namespace qx::json {

using namespace engines;

// Both fields are required, and their order is that of the array form: ["a","varchar"] is name,
// then type.
template <>
struct Describe<TrinoColumn> {
  static const RecordDesc<TrinoColumn>& record() {
    using F = Fields<TrinoColumn>;
    // Built on first use and shared from then on; its two texts are what a mismatch error quotes.
    static const RecordDesc<TrinoColumn> d{
        "struct Column",
        "struct Column with 2 elements",
        {F::required<&TrinoColumn::name>("name"), F::required<&TrinoColumn::type>("type")}};
    return d;
  }
};

template <>
struct Describe<TrinoFailureInfo> {
  static const RecordDesc<TrinoFailureInfo>& record() {
    using F = Fields<TrinoFailureInfo>;
    // The message may be missing or null; the type may not be missing.
    static const RecordDesc<TrinoFailureInfo> d{
        "struct FailureInfo",
        "struct FailureInfo with 2 elements",
        {F::required<&TrinoFailureInfo::type>("type"), F::optional<&TrinoFailureInfo::message>("message")}};
    return d;
  }
};

template <>
struct Describe<TrinoQueryError> {
  static const RecordDesc<TrinoQueryError>& record() {
    using R = TrinoQueryError;
    using F = Fields<R>;
    // The failure info is the one optional field; an error without its code, for instance, refuses
    // the whole reply.
    static const RecordDesc<R> d{
        "struct QueryError",
        "struct QueryError with 5 elements",
        {F::required<&R::error_name>("errorName"),
         {"errorCode", Presence::Required, &read_error_code, &httpsql::never_written<R>},
         F::required<&R::error_type>("errorType"),
         F::required<&R::message>("message"),
         F::optional<&R::failure_info>("failureInfo")}};
    return d;
  }
};

template <>
struct Describe<TrinoQueryStats> {
  static const RecordDesc<TrinoQueryStats>& record() {
    using R = TrinoQueryStats;
    // With its one field optional, {} is a valid stats object.
    static const RecordDesc<R> d{
        "struct QueryStats",
        "struct QueryStats with 1 element",
        {{"elapsedTimeMillis", Presence::Optional,
          &optional_integer<R, std::uint64_t, &R::elapsed_time_millis>, &httpsql::never_written<R>}}};
    return d;
  }
};

template <>
struct Describe<TrinoQueryResponse> {
  static const RecordDesc<TrinoQueryResponse>& record() {
    using R = TrinoQueryResponse;
    using F = Fields<R>;
    // In the array form this order is the format, so a new field can go only where the server puts
    // it. Only stats is required. In the object form the fields are read as they come, so data may
    // precede columns, which read_data has to allow for.
    static const RecordDesc<R> d{
        "struct QueryResponse",
        "struct QueryResponse with 6 elements",
        {F::optional<&R::next_uri>("nextUri"),
         {"columns", Presence::Optional, &read_columns, &httpsql::never_written<R>},
         {"data", Presence::Optional, &read_data, &httpsql::never_written<R>},
         F::required<&R::stats>("stats"),
         F::optional<&R::error>("error"),
         {"updateCount", Presence::Optional, &optional_integer<R, std::uint64_t, &R::update_count>,
          &httpsql::never_written<R>}}};
    return d;
  }
};

}  // namespace qx::json

namespace qx::engines {

TrinoQueryResponse read_trino_reply(json::Source& s, TrinoRowStream* stream) {
  TrinoQueryResponse r;
  // Set before the record is read, since read_data looks for it there while the fields are coming
  // in.
  r.stream = stream;
  // Does not check for text after the document; the owner of the source has to finish it.
  json::read_record_into(s, json::Describe<TrinoQueryResponse>::record(), r);
  return r;
}

// For a body held whole: no stream is given, so the rows stay in data, and anything after the
// document is refused.
TrinoQueryResponse read_trino_reply(std::string_view body) {
  json::TextSource source(body);
  auto reply = json::read_value<TrinoQueryResponse>(source);
  source.finish();
  return reply;
}

std::vector<result::Column> trino_result_columns(const std::vector<TrinoColumn>& columns) {
  std::vector<result::Column> out;
  out.reserve(columns.size());
  // The lowered type is for the result's columns only; decoding compares the type as the server
  // spelled it.
  for (const auto& c : columns) out.push_back({c.name, httpsql::unicode_lower(c.type)});
  return out;
}

std::string fmt_query_error(const TrinoQueryError& error) {
  return error.error_name + ": " + error.message + " (" + error.error_type + ")";
}

// Converts in place and stops at the first bad cell, leaving earlier cells already converted, so
// the page is not to be used after a failure. A second pass would change nothing, as decoded cells
// are no longer strings.
std::optional<std::string> trino_convert_page(result::RowList& page,
                                              const std::vector<TrinoColumn>& columns) {
  std::vector<std::size_t> binary;
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].type == "varbinary") binary.push_back(i);
  if (binary.empty()) return std::nullopt;
  for (auto& row : page) {
    for (const std::size_t i : binary) {
      // Passes over rows too short to reach the column, and nulls.
      if (i >= row.size() || row[i].kind() != result::SqlKind::String) continue;
      auto bytes = base64_decode(std::get<std::string>(row[i].v));
      // The same text RowCells records, so both ways report a failure alike.
      if (!bytes) return "invalid Base64 text";
      row[i] = result::SqlValue(std::move(*bytes));
    }
  }
  return std::nullopt;
}

}  // namespace qx::engines
