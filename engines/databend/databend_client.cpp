/*
 * Runs SQL statements over Databend's HTTP query API and turns the text cells of the replies into
 * typed values. run_query drives the exchange: request sends one POST or GET, the Describe records
 * parse the body, and the take lambda folds the answer into the result. Without a sink, rows
 * gather in the reply and databend_convert_rows converts them; with one, RowCells converts them
 * while the body is being parsed. Both ways share the same cell converters, so values and error
 * texts agree. A DatabendRowStream carries the columns and the first conversion failure from page
 * to page, and the client keeps the server's session for the next POST.
 */
#include "engines/databend/databend_client.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <span>
#include <type_traits>

#include "engines/column_forms.h"
#include "engines/numbers.h"
#include "httpsql/json_read.h"
#include "httpsql/json_value.h"
#include "httpsql/streamed_reply.h"
#include "httpsql/text.h"
#include "json/record.h"
#include "json/text_source.h"
#include "net/http_status.h"
#include "net/url_error.h"
#include "result/encoding_row_sink.h"
#include "support/base64.h"

namespace qx::engines {
namespace {

// Must stay in the order of DatabendState, since read_state casts the index to the enum:
// "Succeeded" is found at index 2, the value of DatabendState::Succeeded.
constexpr std::string_view kStates[] = {"Starting", "Running", "Succeeded", "Failed"};

// Names match exactly, case included; a name outside the list fails the reply as an unknown
// variant.
void read_state(json::Source& s, DatabendResponse& r) {
  const std::string name = s.take_string(json::kExpectString);
  for (std::size_t i = 0; i < std::size(kStates); ++i) {
    if (name == kStates[i]) {
      r.state = static_cast<DatabendState>(i);
      return;
    }
  }
  throw s.stamp(json::Error::unknown_variant(name, kStates));
}

// How a column's lower-cased type converts its cells, found once per column; null where they stay text.
using CellConvert = result::SqlValue (*)(std::string_view text);
CellConvert cell_convert(std::string_view type);
// For the 64-bit integer types, a cell sent to the sink as read, with no value made on the way; else null.
using CellSend = void (*)(std::string_view text, result::CellSink& to);
CellSend cell_send(std::string_view type);
result::SqlValue convert_cell(std::string_view type, std::string text);
// A bool or integer column: no long text is true or fits, and what its converter makes of one depends only on
// the text's first byte and on whether a later byte is no digit (LongTextJudge).
bool judged_by_first_byte(std::string_view type);

// A long text of a bool or integer column seen as it passes in parts, never held: a short text that its
// converter takes as it would take the long one stands in for it (false, an invalid digit, a number too
// large or too small, all after the same sign).
class LongTextJudge final : public json::StringParts {
 public:
  // Sets the first byte aside because it may be a sign; the bytes after it only have to be digits.
  // Empty parts are skipped so that the first byte is a real one even when the text begins with an
  // empty part.
  void part(std::string_view bytes) override {
    if (bytes.empty()) return;
    if (first_ < 0) {
      first_ = static_cast<unsigned char>(bytes.front());
      bytes.remove_prefix(1);
    }
    for (const char c : bytes) non_digit_ = non_digit_ || c < '0' || c > '9';
  }
  // Needs one non-empty part to have passed. The first byte is kept as it is, so the converter
  // itself judges a sign or a bad first character. A minus and 100000 nines becomes a minus and a
  // short run of nines, still beyond 64 bits, so Int64 says "too small"; a 9, more digits and an x
  // becomes "9x", an invalid digit.
  std::string stand_in() const {
    return std::string(1, static_cast<char>(first_)) + (non_digit_ ? "x" : "99999999999999999999999");
  }

 private:
  // -1 until a byte is seen; bytes are stored as 0 to 255, so none can be mistaken for it.
  int first_ = -1;
  bool non_digit_ = false;
};

// A cell read over after a failure: a long one passes without being kept.
struct Discarded final : json::StringParts {
  void part(std::string_view) override {}
};

CellSend send_i64();
CellSend send_u64();

// A row's cells into the stream's sink, converted by their columns; once a cell has failed, the rest are read
// over. Nulls, plain strings and 64-bit integer decimals come from the row reader's loop, the rest cell by
// cell. Once a cell has failed every form is converted, so that the row loop hands every cell to calls that
// read it over.
template <class Sink>
struct RowCells : FormedCells<Sink> {
  using FormedCells<Sink>::decimal, FormedCells<Sink>::out, FormedCells<Sink>::forms, FormedCells<Sink>::sink;
  // Outlives this object, which is built anew for each page; the failure is kept there so that
  // later pages see it.
  DatabendRowStream& stream;
  // converts, sends and judged run in parallel, one entry per column, and are indexed by the
  // cell's position in its row.
  std::vector<CellConvert> converts;
  std::vector<CellSend> sends;
  std::vector<bool> judged;
  // Both are members because the view handed to convert may point into them and must stay valid
  // until the cell is converted.
  std::string keep, stand_in;

  // The stream's columns must be set by now. A failure left by an earlier page puts this page into
  // the reading-over state from its first cell.
  RowCells(Sink& to, DatabendRowStream& s) : FormedCells<Sink>{to, ColumnForms()}, stream(s) {
    for (const auto& c : *stream.columns) add_column(c.datatype);
    if (stream.failure) forms.convert_all();
  }
  void add_column(const std::string& datatype) {
    converts.push_back(cell_convert(datatype));
    sends.push_back(cell_send(datatype));
    judged.push_back(judged_by_first_byte(datatype));
    const CellSend send = converts.back() ? sends.back() : nullptr;
    // Picks the fast path by the column's type: "string" has no converter and is plain,
    // "nullable(int64)" is kI64, "uint64" is kU64, and "int32" or "float64" is converted cell by
    // cell.
    forms.add(!converts.back()     ? ColumnForms::kPlain
              : send == send_i64() ? ColumnForms::kI64
              : send == send_u64() ? ColumnForms::kU64
                                   : ColumnForms::kConverted);
  }
  // Switching the forms matters as much as storing the error: decimal has no check for a failure
  // of its own, so leaving a 64-bit column in its fast form would let later values reach the sink.
  void failed(const DatabendClientError& e) {
    stream.failure = e;
    forms.convert_all();
  }

  // A null skips the converters whatever the column's type, and is held back once a cell has
  // failed.
  void null(std::size_t) {
    if (!stream.failure) out().null();
  }
  [[gnu::always_inline]] void decimal(std::size_t i, const json::TextSource::DecimalString& d,
                                      std::uint8_t kind) {
    // Out of the column's range: fails as its converter fails it.
    if (!this->decimal_written(d, kind)) convert(i, d.text);
  }
  // For a cell whose text is already at hand. Plain columns take it unchanged; the rest go to
  // convert, which indexes the per-column vectors without a bounds check and so needs i to be a
  // real column.
  void text(std::size_t i, std::string_view v) {
    if (stream.failure) return;
    if (forms[i] & ColumnForms::kPlain) return out().text(v);
    convert(i, v);
  }
  // The order of the checks matters: null first, since it suits any column, then the reading-over
  // state, then text columns and cells beyond the columns, and only then the conversions that need
  // an entry for i.
  void other(std::size_t i, json::Source& s) {
    if (s.take_null()) return null(i);
    // The string is still parsed, so that the reader arrives at the next cell and a cell that is
    // no string still fails the reply.
    if (stream.failure) {
      Discarded discarded;
      httpsql::take_string_or_parts(s, json::kExpectString, discarded, keep);
      return;
    }
    // The bound is tested first, which keeps converts[i] in range; cells beyond the columns are
    // kept as text.
    if (i >= converts.size() || !converts[i]) return httpsql::read_text_cell(s, json::kExpectString, sink);
    // take_decimal_string belongs to TextSource, so the form is checked before the cast. When it
    // gives nothing, the cell is read below as an ordinary string.
    if (sends[i] && s.form() == json::Form::Text) {
      if (const auto d = static_cast<json::TextSource&>(s).take_decimal_string())
        return send_decimal(*d, sends[i]);
    }
    std::optional<std::string_view> text;
    if (judged[i]) {
      LongTextJudge judge;
      text = httpsql::take_string_or_parts(s, json::kExpectString, judge, keep);
      // No text means that the cell passed in parts through the judge, so its short substitute is
      // converted in its place.
      if (!text) text = stand_in = judge.stand_in();
    } else {
      // Floats and binary need the whole text, since their result depends on more than the first
      // byte and the presence of a non-digit.
      text = json::take_string_view(s, json::kExpectString, keep);
    }
    convert(i, *text);
  }

  // Stores a conversion error instead of letting it escape, so that the rest of the body is still
  // parsed and an error the server reports in the same page can take precedence in run_query.
  // Other exceptions, such as a malformed body, pass through.
  void convert(std::size_t i, std::string_view text) {
    try {
      if (sends[i])
        sends[i](text, sink);
      else
        sink.value(converts[i](text));
    } catch (const DatabendClientError& e) {
      failed(e);
    }
  }
  // A decimal out of the column's range fails as `send` fails it.
  [[gnu::always_inline]] void send_decimal(const json::TextSource::DecimalString& d, CellSend send) {
    // The column's type is told by comparing function pointers. A value that fits goes straight to
    // the sink; one that does not is handed to send as text, which raises the fitting parse error.
    // For Int64, 9223372036854775807 is written and 9223372036854775808 fails as too large.
    std::optional<std::int64_t> i64;
    std::optional<std::uint64_t> u64;
    if (send == send_i64() && (i64 = decimal_integer<std::int64_t>(d.magnitude, d.negative))) {
      sink.integer(*i64);
    } else if (send == send_u64() && (u64 = decimal_integer<std::uint64_t>(d.magnitude, d.negative))) {
      sink.unsigned_integer(*u64);
    } else {
      try {
        send(d.text, sink);
      } catch (const DatabendClientError& e) {
        failed(e);
      }
    }
  }
};

// The row loop in a function of its own: inlined into its caller, it shares the registers with the caller's
// values, and keeps its cursor in memory.
template <class Sink>
[[gnu::noinline]] void read_rows(json::Source& s, RowCells<Sink>& cells, const DatabendRowStream& stream) {
  httpsql::read_json_rows(s, "a sequence", cells, [&](std::size_t n) {
    // A row with a failed cell is never ended, nor is any row after it; rows ended before the
    // failure stay in the sink.
    if (!stream.failure) cells.end_row(n);
  });
}

// Rows whose columns are known go into the stream's sink as they are read.
void stream_data(json::Source& s, DatabendRowStream& stream) {
  // The lambda is generic so that RowCells is instantiated for the sink type it is given, which
  // lets the calls for each cell bind at compile time.
  result::with_row_sink(*stream.sink, [&](auto& sink) {
    RowCells<std::remove_reference_t<decltype(sink)>> cells(sink, stream);
    read_rows(s, cells, stream);
  });
}

// The order of the keys in the body decides the path: rows go to the sink when the columns are
// known before "data" is reached, and otherwise gather in r.data for run_query to convert once a
// schema has been read.
void read_data(json::Source& s, DatabendResponse& r) {
  if (auto* stream = r.stream) {
    // A schema read earlier in this page names the columns when no earlier page did.
    if (!stream->columns && r.schema) {
      // Setting the columns here also keeps run_query from calling begin a second time, as it does
      // so only while they are unset. begin has to come before the first cell.
      stream->columns = databend_convert_columns(*r.schema);
      stream->sink->begin(*stream->columns);
    }
    if (stream->columns) return stream_data(s, *stream);
  }
  // Cells are kept as strings or nulls; a number, bool or nested list in a cell fails the reply.
  httpsql::read_json_list(s, "a sequence", [&] {
    auto& row = r.data.emplace_back();
    httpsql::read_json_list(s, "a sequence", [&] {
      if (s.take_null()) {
        row.emplace_back();
      } else {
        row.emplace_back(s.take_string(json::kExpectString));
      }
    });
  });
}

// Declared here for the response's record and defined after Describe<Stats>, which its read_value
// call needs.
void read_stats(json::Source& s, DatabendResponse& r);

// Null counts as no schema, while an empty list is a schema with no columns.
void read_schema(json::Source& s, DatabendResponse& r) {
  if (s.take_null()) return;
  auto& schema = r.schema.emplace();
  httpsql::read_json_list(s, "a sequence", [&] { schema.push_back(json::read_value<DatabendSchema>(s)); });
}

// A null session leaves the field unset, so run_query keeps the session the client already has.
void read_session(json::Source& s, DatabendResponse& r) {
  auto value = httpsql::read_json_value(s);
  if (!value.is_null()) r.session = std::move(value);
}

void read_code(json::Source& s, DatabendServerError& r) {
  r.code = httpsql::read_json_integer<std::int32_t>(s, "i32");
}

struct Stats {
  double running_time_ms = 0;
};
struct Affect {
  std::optional<std::uint64_t> count;
};

// A JSON number may arrive as unsigned, signed or floating; all three become a double, so 5 and
// 5.0 read the same.
void read_running_time(json::Source& s, Stats& r) {
  const auto n = s.take_number("f64");
  r.running_time_ms = n.kind == json::Number::Kind::Unsigned ? static_cast<double>(n.u)
                      : n.kind == json::Number::Kind::Signed ? static_cast<double>(n.i)
                                                             : n.f;
}

// Null leaves the count unset, which differs from zero: run_query goes on looking for a count in
// later pages.
void read_count(json::Source& s, Affect& r) {
  if (!s.take_null()) r.count = httpsql::read_json_integer<std::uint64_t>(s, "u64");
}

}  // namespace
}  // namespace qx::engines

namespace qx::json {

using namespace engines;

template <>
struct Describe<DatabendSchema> {
  static const RecordDesc<DatabendSchema>& record() {
    using F = Fields<DatabendSchema>;
    static const RecordDesc<DatabendSchema> d{
        "struct ResponseSchema",
        "struct ResponseSchema with 2 elements",
        {F::required<&DatabendSchema::name>("name"), F::required<&DatabendSchema::type>("type")}};
    return d;
  }
};

template <>
struct Describe<DatabendServerError> {
  static const RecordDesc<DatabendServerError>& record() {
    using R = DatabendServerError;
    static const RecordDesc<R> d{"struct DatabendError",
                                 "struct DatabendError with 3 elements",
                                 {{"code", Presence::Required, &read_code, &httpsql::never_written<R>},
                                  Fields<R>::required<&R::message>("message"),
                                  Fields<R>::optional<&R::detail>("detail")}};
    return d;
  }
};

template <>
struct Describe<Stats> {
  static const RecordDesc<Stats>& record() {
    static const RecordDesc<Stats> d{
        "struct ResponseStats",
        "struct ResponseStats with 1 element",
        {{"running_time_ms", Presence::Required, &read_running_time, &httpsql::never_written<Stats>}}};
    return d;
  }
};

template <>
struct Describe<Affect> {
  static const RecordDesc<Affect>& record() {
    static const RecordDesc<Affect> d{
        "struct QueryAffect",
        "struct QueryAffect with 1 element",
        {{"count", Presence::Optional, &read_count, &httpsql::never_written<Affect>}}};
    return d;
  }
};

template <>
struct Describe<DatabendResponse> {
  static const RecordDesc<DatabendResponse>& record() {
    using R = DatabendResponse;
    using F = Fields<R>;
    // state, data and stats must be present in every page, the last one included. The members with
    // a reader of their own need more than a plain assignment, above all data, which may bypass
    // the response altogether.
    static const RecordDesc<R> d{
        "struct QueryResponse",
        "struct QueryResponse with 9 elements",
        {{"state", Presence::Required, &read_state, &httpsql::never_written<R>},
         {"data", Presence::Required, &engines::read_data, &httpsql::never_written<R>},
         {"stats", Presence::Required, &read_stats, &httpsql::never_written<R>},
         {"schema", Presence::Optional, &read_schema, &httpsql::never_written<R>},
         F::optional<&R::final_uri>("final_uri"),
         F::optional<&R::next_uri>("next_uri"),
         {"session", Presence::Optional, &read_session, &httpsql::never_written<R>},
         F::optional<&R::error>("error"),
         {"affect", Presence::Optional,
          [](Source& s, R& r) {
            // A null affect and an affect without a count both leave affect_count unset.
            if (auto affect = read_value<std::optional<Affect>>(s)) r.affect_count = affect->count;
          },
          &httpsql::never_written<R>}}};
    return d;
  }
};

}  // namespace qx::json

namespace qx::engines {
namespace {

void read_stats(json::Source& s, DatabendResponse& r) {
  r.running_time_ms = json::read_value<Stats>(s).running_time_ms;
}

DatabendClientError error(DatabendErrorKind kind, std::string text) {
  return {kind, std::move(text)};
}
DatabendClientError http_failure(const net::HttpError& e) {
  return {DatabendErrorKind::Http, httpsql::http_error_text(e), e};
}

// Turns the URL parser's exception into the client's own type, so that databend_connect fails with
// a DatabendClientError for a bad host.
net::Url parse_url(const std::string& text) {
  try {
    return net::Url::parse(text);
  } catch (const net::UrlError& e) {
    throw error(DatabendErrorKind::Url, std::string("URL error: ") + e.what());
  }
}

// An empty detail is left out like an absent one: code 7, message m and detail "" give "Code: 7,
// Message: m".
std::string server_text(const DatabendServerError& e) {
  std::string text = "Code: " + std::to_string(e.code) + ", Message: " + e.message;
  if (e.detail && !e.detail->empty()) text += ", Detail: " + *e.detail;
  return text;
}

// Tries the fast parser first and examines the text again only after it has refused, to choose the
// error text. Anything the parser refuses must therefore end in one of the throws below.
template <class T>
T integer_cell(std::string_view c) {
  const auto fail = [](const char* why) {
    return error(DatabendErrorKind::ParseInt, std::string("Parse int: ") + why);
  };
  // The same texts as the checks below take: those only name what is wrong.
  if (auto v = decimal_integer<T>(c)) return *v;
  if (c.empty()) throw fail("cannot parse integer from empty string");
  bool negative = false;
  // A minus counts as a sign only for signed types. For uint8, "-1" keeps its minus and fails
  // below as an invalid digit, not as too small.
  if (c.front() == '+' || (c.front() == '-' && std::is_signed_v<T>)) {
    negative = c.front() == '-';
    c.remove_prefix(1);
  }
  // Reached by a lone sign, such as "-" for int16.
  if (c.empty()) throw fail("invalid digit found in string");
  for (char ch : c) {
    if (ch < '0' || ch > '9') throw fail("invalid digit found in string");
  }
  // Only digits are left by now, so the range is the one remaining reason: "-129" is too small for
  // int8 and "256" too large for uint8.
  throw fail(negative ? "number too small to fit in target type" : "number too large to fit in target type");
}

template <class T>
T float_cell(std::string_view c) {
  if (c.empty())
    throw error(DatabendErrorKind::ParseFloat, "Parse float: cannot parse float from empty string");
  if (auto v = decimal_float<T>(c)) return *v;
  throw error(DatabendErrorKind::ParseFloat, "Parse float: invalid float literal");
}

// Two digits of either case make one byte: "0a0B" gives 0x0a and 0x0b. The check for an odd length
// comes first and keeps the read of the second digit within the text.
result::SqlBytes hex_cell(std::string_view c) {
  if (c.size() % 2) throw error(DatabendErrorKind::ParseBytes, "Parse bytes: Odd number of digits");
  result::SqlBytes out;
  out.reserve(c.size() / 2);
  const auto nibble = [&](std::size_t i) {
    const char ch = c[i];
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    // The character as the decoder names it: the byte itself, or its UTF-8 sequence whole.
    std::size_t n = 1;
    const auto lead = static_cast<unsigned char>(ch);
    // The lead byte gives the length of a UTF-8 sequence; substr stops at the end of the text if
    // the sequence is cut short.
    if (lead >= 0xf0)
      n = 4;
    else if (lead >= 0xe0)
      n = 3;
    else if (lead >= 0xc0)
      n = 2;
    throw error(DatabendErrorKind::ParseBytes, "Parse bytes: Invalid character '" +
                                                   std::string(c.substr(i, n)) + "' at position " +
                                                   std::to_string(i));
  };
  for (std::size_t i = 0; i < c.size(); i += 2) {
    // Read in separate statements to fix their order, so that the error names the leftmost bad
    // character: "zz" fails at position 0.
    const int high = nibble(i);
    const int low = nibble(i + 1);
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return out;
}

template <class T>
result::SqlValue integer_value(std::string_view c) {
  return result::SqlValue(integer_cell<T>(c));
}
template <class T>
result::SqlValue float_value(std::string_view c) {
  return result::SqlValue(float_cell<T>(c));
}

// Expects a lower-cased type and matches it exactly after taking off one nullable wrapper.
// "nullable(" has 9 characters and the closing bracket makes 10, so "nullable(int64)" with its 15
// leaves the 5 of "int64". Types outside the table, such as "decimal(10, 2)", return null and stay
// text.
CellConvert cell_convert(std::string_view type) {
  if (type.starts_with("nullable(") && type.ends_with(')')) type = type.substr(9, type.size() - 10);
  // The boolean entry never fails: "1" and "true" in any case are true, and all other text, such
  // as "yes" or "t", is false.
  static constexpr std::pair<std::string_view, CellConvert> kConverts[] = {
      {"boolean",
       [](std::string_view c) { return result::SqlValue(c == "1" || httpsql::unicode_lower(c) == "true"); }},
      {"int8", integer_value<std::int8_t>},
      {"int16", integer_value<std::int16_t>},
      {"int32", integer_value<std::int32_t>},
      {"int64", integer_value<std::int64_t>},
      {"uint8", integer_value<std::uint8_t>},
      {"uint16", integer_value<std::uint16_t>},
      {"uint32", integer_value<std::uint32_t>},
      {"uint64", integer_value<std::uint64_t>},
      {"float32", float_value<float>},
      {"float64", float_value<double>},
      {"binary", [](std::string_view c) { return result::SqlValue(hex_cell(c)); }},
  };
  for (const auto& [name, convert] : kConverts) {
    if (type == name) return convert;
  }
  return nullptr;
}

// Each call returns the same function pointer, which add_column and send_decimal rely on when they
// compare. The cell is parsed before the sink is called, so a bad one writes nothing.
CellSend send_i64() {
  return [](std::string_view c, result::CellSink& to) { to.integer(integer_cell<std::int64_t>(c)); };
}
CellSend send_u64() {
  return
      [](std::string_view c, result::CellSink& to) { to.unsigned_integer(integer_cell<std::uint64_t>(c)); };
}

// Only the two 64-bit types have a direct path; narrower integers go through cell_convert. The
// nullable wrapper is taken off as it is there, so that both agree on a column's type.
CellSend cell_send(std::string_view type) {
  if (type.starts_with("nullable(") && type.ends_with(')')) type = type.substr(9, type.size() - 10);
  if (type == "int64") return send_i64();
  if (type == "uint64") return send_u64();
  return nullptr;
}

// Floats and binary are absent because a long text of theirs may be valid and has to be read
// whole.
bool judged_by_first_byte(std::string_view type) {
  if (type.starts_with("nullable(") && type.ends_with(')')) type = type.substr(9, type.size() - 10);
  static constexpr std::string_view kJudged[] = {"boolean", "int8",   "int16",  "int32", "int64",
                                                 "uint8",   "uint16", "uint32", "uint64"};
  return std::find(std::begin(kJudged), std::end(kJudged), type) != std::end(kJudged);
}

// Takes the text by value so that a column without a converter can move it into the result instead
// of copying it.
result::SqlValue convert_cell(std::string_view type, std::string text) {
  if (const auto convert = cell_convert(type)) return convert(text);
  return result::SqlValue(std::move(text));
}

}  // namespace

// The stream is set before parsing starts because read_data consults it in the middle of the
// record. This overload does not call finish on the source.
DatabendResponse read_databend_reply(json::Source& s, DatabendRowStream* stream) {
  DatabendResponse r;
  r.stream = stream;
  json::read_record_into(s, json::Describe<DatabendResponse>::record(), r);
  return r;
}

// The response's stream stays null here, so all rows land in data, still unconverted.
DatabendResponse read_databend_reply(std::string_view body) {
  json::TextSource source(body);
  auto reply = json::read_value<DatabendResponse>(source);
  source.finish();
  return reply;
}

// The lower-casing is what lets the converters find a type: "Int32" from the server becomes
// "int32", which is also the name the result's column carries.
std::vector<result::Column> databend_convert_columns(std::vector<DatabendSchema> schema) {
  std::vector<result::Column> columns;
  columns.reserve(schema.size());
  for (auto& s : schema) columns.push_back({std::move(s.name), httpsql::unicode_lower(s.type)});
  return columns;
}

// Converts into a list of its own and appends only at the end, so a cell that throws leaves the
// caller's rows as they were.
void databend_convert_rows(result::RowList& rows, result::RowList data,
                           const std::vector<result::Column>& columns) {
  result::RowList converted;
  converted.reserve(data.size());
  for (auto& row : data) {
    // Stops at the shorter of row and columns: cells beyond the columns stay text, and short rows
    // are not padded.
    for (std::size_t i = 0; i < row.size() && i < columns.size(); ++i) {
      if (auto* text = std::get_if<std::string>(&row[i].v))
        row[i] = convert_cell(columns[i].datatype, std::move(*text));
    }
    converted.push_back(std::move(row));
  }
  rows.insert(rows.end(), std::make_move_iterator(converted.begin()),
              std::make_move_iterator(converted.end()));
}

std::uint32_t databend_duration(double ms) {
  // Written as a negated comparison so that NaN, for which every comparison is false, also gives
  // 0.
  if (!(ms > 0)) return 0;
  // 4294967296 is 2^32, the first value out of range; casting it would be undefined, so it is
  // capped before the cast. 12.9 passes both checks and becomes 12.
  if (ms >= 4294967296.0) return 4294967295u;
  return static_cast<std::uint32_t>(ms);
}

// Does no network traffic, but parses both URLs at once, so a host that makes no valid URL fails
// here and not at the first query.
DatabendClient databend_connect(asio::any_io_executor executor, DatabendOptions options) {
  const std::string host = options.host.empty() ? std::string() : httpsql::url_host_text(options.host);
  const std::string origin =
      std::string(options.protocol == settings::HttpProtocol::Https ? "https" : "http") + "://" + host + ":" +
      std::to_string(options.port);
  // Kept beside the query URL because page requests put the server's path onto it.
  net::Url base = parse_url(origin);
  net::Url query = parse_url(origin + "/v1/query");
  net::HttpClientOptions http;
  http.user_agent = "Quarnetix";
  http.reuse_connections = false;
  http.connector = httpsql::tunnel_connector(options.proxy);
  auto client = httpsql::make_http_client(std::move(executor), std::move(http), DatabendErrorKind::Http);
  // Sent with each POST until the server returns a session, which then replaces this object whole,
  // settings included.
  nlohmann::json session = {{"database", options.database}, {"settings", {{"format_null_as_str", "0"}}}};
  return DatabendClient{std::move(options.user), std::move(options.password), std::move(base),
                        std::move(query),        std::move(session),          std::move(client)};
}

// The object check comes before find, and the end check before the state is read. A session as
// built by databend_connect has no "txn_state" and so counts as outside a transaction.
bool databend_in_transaction(const DatabendClient& client) {
  if (!client.session || !client.session->is_object()) return false;
  const auto state = client.session->find("txn_state");
  return state != client.session->end() && state->is_string() && *state != "AutoCommit";
}

std::string databend_request_body(const DatabendClient& client, const std::string& sql) {
  const auto dump = [](const nlohmann::json& v) {
    // Compact output; the replace handler swaps invalid UTF-8 for the replacement character where
    // the default would throw on such SQL.
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  // Joined by hand because nlohmann::json sorts the keys of an object, which would put
  // "pagination" ahead of "sql".
  std::string body = "{\"sql\":" + dump(sql);
  if (client.session) body += ",\"session\":" + dump(*client.session);
  body += R"(,"string_fields":true,"pagination":{"wait_time_secs":10}})";
  return body;
}

namespace {

// One request: the POST of the statement (no uri) or the GET of a page the server named, whose URI is taken
// as a path on the server's own origin.
asio::awaitable<DatabendResponse> request(const DatabendClient& client, std::optional<std::string> uri,
                                          const std::string* sql, DatabendRowStream* stream) {
  net::HttpRequest req;
  if (uri) {
    // A copy, so that setting the path leaves the client's base URL unchanged for the next page.
    net::Url url = client.base_url;
    url.set_pathname(*uri);
    req.url = url.href();
  } else {
    req.method = "POST";
    req.url = client.query_url.href();
    req.headers.emplace_back("Content-Type", "application/json");
    // Without a uri, sql must not be null.
    req.body = databend_request_body(client, *sql);
  }
  const std::string pair = client.user + ":" + client.password;
  // Added to page requests as well as to the POST.
  req.headers.emplace_back(
      "Authorization",
      "Basic " + base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size())));
  try {
    auto sending = client.http.send(std::move(req));
    net::HttpResponse response = co_await std::move(sending);
    if (!response.success()) {
      // The body is read before throwing, because its text becomes part of the error; an empty one
      // is left out.
      auto reading = response.error_text();
      const std::string body = co_await std::move(reading);
      std::string text = "HTTP Status: " + net::status_text(response.status());
      if (!body.empty()) text += ", Body: " + body;
      throw error(DatabendErrorKind::Status, std::move(text));
    }
    // The lambda captures only the pointer; the stream itself lives in run_query's frame, which
    // waits for this request to end.
    auto reading = httpsql::read_reply_streamed(
        response, [stream](json::Source& s) { return read_databend_reply(s, stream); });
    co_return co_await std::move(reading);
  } catch (const net::HttpError& e) {
    throw http_failure(e);
  }
}

// A null sink selects the row list. The client is held by reference across every suspension and
// must outlive the awaitable; the SQL is held by value.
asio::awaitable<result::QueryResult> run_query(DatabendClient& client, std::string sql,
                                               result::RowSink* sink) {
  DatabendRowStream stream;
  stream.sink = sink;
  auto& columns = stream.columns;
  result::RowList rows;
  std::optional<std::uint64_t> rows_affected;
  std::uint32_t duration = 0;

  // Folds one page into the totals. The order is deliberate: the session is stored before anything
  // can throw, so it survives a failed statement, and the server's own error goes ahead of a cell
  // that did not convert.
  const auto take = [&](DatabendResponse& answer, bool first) {
    if (answer.session) client.session = std::move(answer.session);
    if (answer.error) throw error(DatabendErrorKind::Server, server_text(*answer.error));
    if (stream.failure) throw *stream.failure;
    // Only the first schema counts. When the reader has already set the columns while streaming,
    // this is skipped and begin is not repeated.
    if (!columns && answer.schema) {
      columns = databend_convert_columns(std::move(*answer.schema));
      if (sink) sink->begin(*columns);
    }
    // The first count to arrive is kept: 3 in one page and 5 in the next leaves 3.
    if (!rows_affected) rows_affected = answer.affect_count;
    // Rows that arrive while no schema is known are dropped, as there are no columns to convert
    // them by.
    if (columns && !answer.data.empty()) {
      if (!sink) {
        databend_convert_rows(rows, std::move(answer.data), *columns);
      } else {
        // Rows that came before their page's schema, converted now.
        result::RowList page;
        databend_convert_rows(page, std::move(answer.data), *columns);
        result::send_rows(page, *sink);
      }
    }
    // Pages in between that are still running do not touch the duration.
    if (first || answer.state == DatabendState::Succeeded || answer.state == DatabendState::Failed)
      duration = databend_duration(answer.running_time_ms);
  };
  // The stream is passed on only with a sink behind it, since read_data uses the sink without
  // checking it.
  const auto send = [&](std::optional<std::string> uri, const std::string* text) {
    return request(client, std::move(uri), text, sink ? &stream : nullptr);
  };

  auto starting = send(std::nullopt, &sql);
  DatabendResponse answer = co_await std::move(starting);
  take(answer, true);
  while (answer.next_uri) {
    // When the next page is also the final one, it is fetched once more for its session and
    // running time. It does not go through take, so an error it carries does not fail the query.
    if (answer.final_uri && *answer.final_uri == *answer.next_uri) {
      auto finishing = send(std::move(answer.final_uri), nullptr);
      DatabendResponse last = co_await std::move(finishing);
      if (last.session) client.session = std::move(last.session);
      duration = databend_duration(last.running_time_ms);
      break;
    }
    // The moved-from URI is never looked at again, because the next statement replaces the whole
    // answer.
    auto paging = send(std::move(answer.next_uri), nullptr);
    answer = co_await std::move(paging);
    take(answer, false);
  }
  // A statement that brought no schema still begins the sink, with no columns, so begin has been
  // called on every successful query.
  if (sink && !columns) sink->begin({});
  result::QueryResult result;
  if (columns) result.columns = std::move(*columns);
  result.rows = std::move(rows);
  result.rows_affected = rows_affected;
  result.duration = duration;
  co_return result;
}

}  // namespace

asio::awaitable<result::QueryResult> databend_query(DatabendClient& client, std::string sql) {
  return run_query(client, std::move(sql), nullptr);
}

// Not a coroutine itself: it passes on the address of rows, so the sink has to live until the
// returned awaitable has finished.
asio::awaitable<result::QueryResult> databend_query_into(DatabendClient& client, std::string sql,
                                                         result::RowSink& rows) {
  return run_query(client, std::move(sql), &rows);
}

}  // namespace qx::engines
