/*
 * Sends SQL to a remote database over HTTP as a JSON pipeline request and turns the streamed JSON
 * reply into rows. Each call posts two requests, the work itself and a "close", and check_pair
 * then demands two results with no error in either. The reply is walked by nested readers,
 * pipeline to stream result to response to statement result to cells, tied together by the
 * Describe records. Cells take one of two paths: kept as HranaValue and converted afterwards by
 * hrana_rows_to_values, or written straight into a caller's RowSink while the reply is read. On
 * the first path a bad cell throws during conversion; on the second it becomes null and its reason
 * waits in cell_failure until the reply is done.
 */
#include "services/turso-remote/turso_remote_client.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "httpsql/json_read.h"
#include "httpsql/json_reply.h"
#include "httpsql/streamed_reply.h"
#include "httpsql/text.h"
#include "json/record.h"
#include "json/text_source.h"
#include "json/writer.h"
#include "net/http_error.h"
#include "net/http_status.h"
#include "net/url_error.h"
#include "result/encoding_row_sink.h"

namespace qx::services {
namespace {

struct HranaColumnRecord {
  std::string name;
  std::optional<std::string> decltype_;
};

struct PipelineResponse {
  std::vector<HranaStreamResult> results;
  result::RowSink* rows_to = nullptr;  // the first statement result's rows go there; taken by that result
};

// A statement result read with its rows going to `rows_to` (when set) instead of into the result.
struct StatementRead {
  HranaStatementResult result;
  result::RowSink* rows_to = nullptr;
};

// The names and the variant numbers below are paired by position, and the numbers for responses
// and values are cast straight to HranaStreamResult::Response and HranaValue::Kind. Reordering a
// list without the matching enum would silently mislabel what is read.
constexpr std::string_view kResultNames[] = {"ok", "error"};
constexpr int kResultVariants[] = {0, 1};
constexpr std::string_view kResponseNames[] = {"execute", "sequence", "close"};
constexpr int kResponseVariants[] = {0, 1, 2};
constexpr std::string_view kValueNames[] = {"null", "integer", "float", "text", "blob"};
constexpr int kValueVariants[] = {0, 1, 2, 3, 4};

// Reads a value without converting it: integers and blobs keep their wire text in v.text, and
// convert later parses or decodes it. Only a float is turned into a number here.
HranaValue read_hrana_value(json::Source& s) {
  static const json::VariantNames names{kValueNames, kValueVariants, std::size(kValueNames)};
  HranaValue v;
  bool seen = false;
  const int variant = httpsql::read_type_tagged(s, names, "internally tagged enum Value",
                                                [&](int k, std::string_view key, json::Source& src) {
                                                  // A null carries no payload, so no key is claimed
                                                  // for it and `seen` stays false; the check after the
                                                  // read exempts variant 0 for that reason.
                                                  if (k == 0) return false;
                                                  if (k == 4) {
                                                    if (key != "base64") return false;
                                                    httpsql::first_time(seen, "base64");
                                                    v.text = src.take_string(json::kExpectString);
                                                    return true;
                                                  }
                                                  if (key != "value") return false;
                                                  httpsql::first_time(seen, "value");
                                                  if (k == 2) {
                                                    v.number = httpsql::read_json_f64(src);
                                                  } else {
                                                    v.text = src.take_string(json::kExpectString);
                                                  }
                                                  return true;
                                                });
  v.kind = static_cast<HranaValue::Kind>(variant);
  if (variant != 0 && !seen) throw s.stamp(json::Error::missing_field(variant == 4 ? "base64" : "value"));
  return v;
}

// Declared ahead because HranaCells calls both, while their definitions need integer_cell and
// checked_base64 from further down.
void send_hrana_value(json::Source& s, std::optional<std::string>& failure, result::RowSink& to);
void send_integer(const json::TextSource::DecimalString& d, std::optional<std::string>& failure,
                  result::CellSink& to);

// A row's value objects for read_json_row: those in the form servers write them, {"type":"integer",
// "value":"12"} and the like, matched where they lie by the row loop; any other (a blob, another key order,
// escapes) read by send_hrana_value, which also gives the errors.
template <class Sink>
struct HranaCells {
  using Form = json::TextSource::TaggedForm;
  // Refers to the statement result's cell_failure, so the first reason outlives this object and
  // reaches the caller with the result.
  std::optional<std::string>& failure;
  Sink& to;
  // Must stay declared before start_at and start_count, which are initialised from it in member
  // order. Resizing it later, or copying the whole object, would leave start_at pointing at the
  // wrong storage.
  std::vector<json::TextSource::TaggedStart> starts;  // by column
  // Their place and count, read per cell with no division of the vector's length.
  json::TextSource::TaggedStart* const start_at = starts.data();
  const std::size_t start_count = starts.size();

  // A row may hold more cells than there are columns, or the columns may not have been read yet;
  // such a cell gets null instead of a pointer past the vector.
  json::TextSource::TaggedStart* tagged_start(std::size_t i) {
    return i < start_count ? start_at + i : nullptr;
  }
  // Blob is left out on purpose of the matched forms: it falls to Unread like an unknown tag, and
  // send_hrana_value decodes it or reports the error.
  static Form tag(std::size_t, std::string_view tag) {
    using json::same_key;  // no call to memcmp per cell
    if (same_key(tag, "integer")) return Form::Decimal;
    if (same_key(tag, "text")) return Form::Text;
    if (same_key(tag, "float")) return Form::Number;
    if (same_key(tag, "null")) return Form::Bare;
    return Form::Unread;
  }
  void tagged(std::size_t) { to.null(); }
  // The limits differ by sign: a magnitude of 2^63 is valid only when negative. Subtracting from
  // unsigned zero wraps, so magnitude 5 gives 2^64 - 5, which casts to -5, and 2^63 gives the
  // smallest int64 with no signed overflow.
  void tagged(std::size_t, const json::TextSource::DecimalString& d) {
    constexpr std::uint64_t kMostNegative = std::uint64_t{1} << 63;
    if (d.negative ? d.magnitude > kMostNegative : d.magnitude >= kMostNegative)
      return send_integer(d, failure, to);  // out of range, for its reason
    to.integer(d.negative ? static_cast<std::int64_t>(0 - d.magnitude)
                          : static_cast<std::int64_t>(d.magnitude));
  }
  void tagged(std::size_t, std::string_view text) { to.text(text); }
  // A short text copied into the sink while it is scanned, where the sink takes one so.
  [[gnu::always_inline]] std::uint8_t* tagged_text_room(std::size_t, std::size_t n) {
    // Decided at compile time by whether this sink type has text_room; a sink without it yields
    // null here, and tagged_text_written then does nothing.
    if constexpr (requires { to.text_room(n); })
      return to.text_room(n);
    else
      return nullptr;
  }
  [[gnu::always_inline]] void tagged_text_written(std::size_t, std::size_t size) {
    if constexpr (requires { to.text_written(size); }) to.text_written(size);
  }
  void tagged(std::size_t, const json::Number& n) { to.real(n.as_f64()); }
  void other(std::size_t, json::Source& s) { send_hrana_value(s, failure, to); }
};

// Reads the "rows" array by one of two routes. With a sink, cells go out as they are parsed and
// r.result.rows stays empty; without one, they are collected as unconverted HranaValue objects.
void read_rows(json::Source& s, StatementRead& r) {
  if (result::RowSink* sink = r.rows_to) {
    sink->begin(r.result.cols);  // the columns as far as read: servers send them first
    // The generic lambda is instantiated for the sink type it is handed, so HranaCells is compiled
    // against that type and can test it for optional members such as text_room.
    result::with_row_sink(*sink, [&](auto& to) {
      HranaCells<std::remove_reference_t<decltype(to)>> cells{
          r.result.cell_failure, to, std::vector<json::TextSource::TaggedStart>(r.result.cols.size())};
      httpsql::read_json_rows(s, json::kExpectSequence, cells, [&](std::size_t) { to.end_row(); });
    });
    return;
  }
  // Each row is appended first and then filled in place; the reference stays good because nothing
  // else is added to the outer vector until the row is complete.
  httpsql::read_json_list(s, json::kExpectSequence, [&] {
    auto& row = r.result.rows.emplace_back();
    httpsql::read_json_list(s, json::kExpectSequence, [&] { row.push_back(read_hrana_value(s)); });
  });
}

// A column without a declared type gets an empty string, so code using the columns does not see
// the difference between absent and empty.
void read_cols(json::Source& s, StatementRead& r) {
  httpsql::read_json_list(s, json::kExpectSequence, [&] {
    auto c = json::read_value<HranaColumnRecord>(s);
    r.result.cols.push_back({std::move(c.name), c.decltype_.value_or(std::string())});
  });
}

// Declared here and defined after the Describe specialisations. Its body leads to
// Describe<StatementRead>, which must be specialised before first use, while the specialisations
// in turn need read_rows and read_results from above.
HranaStreamResult read_stream_result(json::Source& s, result::RowSink*& rows_to);

// rows_to is passed on by reference, so once one statement result has taken the sink, later
// results in the same list find it null.
void read_results(json::Source& s, PipelineResponse& r) {
  httpsql::read_json_list(s, json::kExpectSequence,
                          [&] { r.results.push_back(read_stream_result(s, r.rows_to)); });
}

}  // namespace
}  // namespace qx::services

namespace qx::json {

using namespace services;

template <>
struct Describe<HranaColumnRecord> {
  static const RecordDesc<HranaColumnRecord>& record() {
    using R = HranaColumnRecord;
    // Built once, on the first call, and shared from then on; the same holds for the other records
    // below.
    static const RecordDesc<R> d{
        "struct Col",
        "struct Col with 2 elements",
        {Fields<R>::required<&R::name>("name"), Fields<R>::optional<&R::decltype_>("decltype")}};
    return d;
  }
};

template <>
struct Describe<HranaRemoteError> {
  static const RecordDesc<HranaRemoteError>& record() {
    using R = HranaRemoteError;
    static const RecordDesc<R> d{
        "struct Error",
        "struct Error with 2 elements",
        {Fields<R>::required<&R::message>("message"), Fields<R>::required<&R::code>("code")}};
    return d;
  }
};

template <>
struct Describe<StatementRead> {
  // Members are read in the order the reply gives them, which matters for a sink: read_rows hands
  // over whatever columns read_cols has stored by then. The record is for reading only, hence
  // never_written in each writer slot.
  static const RecordDesc<StatementRead>& record() {
    using R = StatementRead;
    static const RecordDesc<R> d{
        "struct StmtResult",
        "struct StmtResult with 4 elements",
        {{"cols", Presence::Required, &read_cols, &httpsql::never_written<R>},
         {"rows", Presence::Required, &read_rows, &httpsql::never_written<R>},
         {"affected_row_count", Presence::Required,
          [](Source& s, R& r) {
            // Read as unsigned 64-bit, so the count is not squeezed through a signed or floating
            // type.
            r.result.affected_row_count = httpsql::read_json_integer<std::uint64_t>(s, "u64");
          },
          &httpsql::never_written<R>},
         {"query_duration_ms", Presence::Optional,
          [](Source& s, R& r) { r.result.query_duration_ms = httpsql::read_json_f64(s); },
          &httpsql::never_written<R>}}};
    return d;
  }
};

template <>
struct Describe<PipelineResponse> {
  static const RecordDesc<PipelineResponse>& record() {
    using R = PipelineResponse;
    static const RecordDesc<R> d{
        "struct PipelineResponse",
        "struct PipelineResponse with 1 element",
        {{"results", Presence::Required, &read_results, &httpsql::never_written<R>}}};
    return d;
  }
};

}  // namespace qx::json

namespace qx::services {
namespace {

// Fills out.response for every kind of response, and out.result only for "execute", the one kind
// whose "result" key is claimed.
void read_stream_response(json::Source& s, HranaStreamResult& out, result::RowSink*& rows_to) {
  static const json::VariantNames names{kResponseNames, kResponseVariants, std::size(kResponseNames)};
  bool seen = false;
  const int variant = httpsql::read_type_tagged(
      s, names, "internally tagged enum StreamResponse", [&](int k, std::string_view key, json::Source& src) {
        if (k != 0 || key != "result") return false;
        httpsql::first_time(seen, "result");
        StatementRead read;
        // Takes the sink and clears the caller's pointer in one step, before any row is read, so
        // two statement results can't both write to it. A second execute result would keep its
        // rows in its own result.
        read.rows_to = std::exchange(rows_to, nullptr);
        json::read_record_into(src, json::Describe<StatementRead>::record(), read);
        // Reached only once the whole record has been read; if reading throws, out.result is left
        // unset.
        out.result = std::move(read.result);
        return true;
      });
  out.response = static_cast<HranaStreamResult::Response>(variant);
  if (variant == 0 && !seen) throw s.stamp(json::Error::missing_field("result"));
}

// Exactly one of the two payloads is accepted, chosen by the tag: "ok" needs "response" and
// "error" needs "error". An engaged out.error is therefore what marks a failed request, and
// check_pair relies on it.
HranaStreamResult read_stream_result(json::Source& s, result::RowSink*& rows_to) {
  static const json::VariantNames names{kResultNames, kResultVariants, std::size(kResultNames)};
  HranaStreamResult out;
  bool seen = false;
  const int variant = httpsql::read_type_tagged(s, names, "internally tagged enum StreamResult",
                                                [&](int k, std::string_view key, json::Source& src) {
                                                  if (k == 0 && key == "response") {
                                                    httpsql::first_time(seen, "response");
                                                    read_stream_response(src, out, rows_to);
                                                    return true;
                                                  }
                                                  if (k == 1 && key == "error") {
                                                    httpsql::first_time(seen, "error");
                                                    out.error = json::read_value<HranaRemoteError>(src);
                                                    return true;
                                                  }
                                                  return false;
                                                });
  if (!seen) throw s.stamp(json::Error::missing_field(variant == 0 ? "response" : "error"));
  return out;
}

TursoRemoteError error(TursoRemoteErrorKind kind, std::string text) {
  return {kind, std::move(text)};
}

// Signed 64-bit decimal: one optional sign, then digits only; the reasons of the integer parser users know.
std::int64_t integer_cell(std::string_view text) {
  const auto fail = [&](const char* why) {
    return error(TursoRemoteErrorKind::Message, "Invalid integer value '" + std::string(text) + "': " + why);
  };
  // Empty text, a lone sign and a non-digit are refused before any arithmetic, so
  // "99999999999999999999x" is reported as an invalid digit and not as too large. Only one sign is
  // removed: in "+-5" the "-" counts as an invalid digit.
  if (text.empty()) throw fail("cannot parse integer from empty string");
  std::string_view digits = text;
  const bool negative = digits.front() == '-';
  if (digits.front() == '+' || negative) digits.remove_prefix(1);
  if (digits.empty()) throw fail("invalid digit found in string");
  for (char c : digits) {
    if (c < '0' || c > '9') throw fail("invalid digit found in string");
  }
  std::uint64_t magnitude = 0;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so magnitude can't pass the limit. With the positive limit
    // 9223372036854775807 and 922337203685477580 read so far, a final 7 compares against
    // 922337203685477580 and passes, while an 8 compares against 922337203685477579 and throws.
    if (magnitude > (limit - d) / 10) {
      throw fail(negative ? "number too small to fit in target type"
                          : "number too large to fit in target type");
    }
    magnitude = magnitude * 10 + d;
  }
  // 2^63 has no positive int64 counterpart to negate, so the smallest value is returned directly.
  if (negative)
    return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                 : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

// Gives 0 to 63, or -1 for a byte outside the alphabet. "=" is such a byte too, which is why
// callers deal with padding themselves.
int base64_symbol(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard alphabet without padding: "=" closing the text is refused as padding, anywhere else as a symbol;
// a last group of one symbol is refused, and so are data-less bits left set in the last symbol. Returns
// the decoded length; decode_base64_into then writes the bytes.
std::size_t checked_base64(std::string_view text) {
  const auto fail = [](std::string why) {
    return error(TursoRemoteErrorKind::Message, "Invalid blob value: " + why);
  };
  // Only closing "=" signs are set aside here. "QQ==" leaves end at 2, passes the symbol loop and
  // is then refused as padding; in "Q=Q" the "=" stays inside and is refused as symbol 61 at
  // offset 1.
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '=') --end;
  for (std::size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (base64_symbol(c) < 0) {
      throw fail("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
    }
  }
  if (end != text.size()) throw fail("Invalid padding");
  // One leftover symbol holds 6 bits, too few for a byte.
  if (end % 4 == 1) throw fail("Invalid input length: " + std::to_string(end));
  // Two closing symbols carry 12 bits, one byte and 4 spare; three carry 18, two bytes and 2
  // spare. "QQ" is accepted since Q is 16 and its low 4 bits are clear, but "QR" is refused since
  // R is 17. For empty text this is zero, so text[end - 1] is not evaluated.
  const unsigned spare_bits = static_cast<unsigned>(end * 6 % 8);  // of the last symbol, beyond the bytes
  if (spare_bits && (base64_symbol(static_cast<unsigned char>(text[end - 1])) & ((1u << spare_bits) - 1))) {
    throw fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[end - 1])) +
               ", offset " + std::to_string(end - 1) + ".");
  }
  return end * 6 / 8;
}

// Needs text that checked_base64 has accepted and room for the length it returned: there is no
// bounds check, and a foreign symbol's -1 would be mixed into the bits. "SGk" is 18, 6, 36: after
// two symbols acc is 1158 and 1158 >> 4 gives 72, leaving 6; then 6 * 64 + 36 = 420 and 420 >> 2
// gives 105, the bytes "Hi".
void decode_base64_into(std::string_view text, std::uint8_t* out) {
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    acc = (acc << 6) | static_cast<std::uint32_t>(base64_symbol(static_cast<unsigned char>(c)));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *out++ = static_cast<std::uint8_t>(acc >> bits);
      // Drops the bits already written, so acc holds at most 12 bits after the next shift.
      acc &= (1u << bits) - 1;
    }
  }
}

// The same for a sign and at most 19 digits already read; out of range gives integer_cell's reason.
std::int64_t integer_cell(const json::TextSource::DecimalString& d) {
  constexpr std::uint64_t kMostNegative = std::uint64_t{1} << 63;
  // Nineteen digits fit in 64 unsigned bits, so the magnitude itself is exact and only the signed
  // range is left to test. The text is parsed again just for values outside it, to throw the
  // worded error.
  if (d.negative && d.magnitude <= kMostNegative) return static_cast<std::int64_t>(0 - d.magnitude);
  if (!d.negative && d.magnitude < kMostNegative) return static_cast<std::int64_t>(d.magnitude);
  return integer_cell(d.text);
}

// An integer cell, or null with its reason kept when it does not fit.
void send_integer(const json::TextSource::DecimalString& d, std::optional<std::string>& failure,
                  result::CellSink& to) {
  // The error stops here so that the remaining cells and rows are still read; the null keeps the
  // row's cells lined up with the columns.
  try {
    to.integer(integer_cell(d));
  } catch (const TursoRemoteError& e) {
    if (!failure) failure.emplace(e.what());
    to.null();
  }
}

result::SqlBytes unpadded_base64(std::string_view text) {
  // The check runs first because it both rejects bad text and gives the exact size to allocate.
  result::SqlBytes out(checked_base64(text));
  decode_base64_into(text, out.data());
  return out;
}

// A value object straight into the sink, as read_hrana_value reads it and convert makes it a cell, its text
// taken where it lies in the body; a value that does not convert is sent as null and its text kept.
void send_hrana_value(json::Source& s, std::optional<std::string>& failure, result::RowSink& to) {
  static const json::VariantNames names{kValueNames, kValueVariants, std::size(kValueNames)};
  bool seen = false;
  const int variant = httpsql::read_type_tagged(
      s, names, "internally tagged enum Value",
      [&](int k, std::string_view key, json::Source& src) {
        // Null claims no key, a blob claims "base64", and the other kinds claim "value"; a key
        // that is not claimed sends nothing to the sink.
        if (k == 0 || (k == 4 ? key != "base64" : key != "value")) return false;
        httpsql::first_time(seen, key);
        if (k == 2) {
          to.real(httpsql::read_json_f64(src));
          return true;
        }
        if (k == 3) {  // a long text in parts as it is read
          httpsql::read_text_cell(src, json::kExpectString, to);
          return true;
        }
        // An integer's digits are read as they are scanned; anything take_decimal_string leaves unread (more
        // than 19 digits, no digit, another byte) goes to integer_cell for its reason.
        std::optional<json::TextSource::DecimalString> decimal;
        // The cast is valid only because form() has just said that the source is a text source;
        // any other source takes the string route below.
        if (k == 1 && src.form() == json::Form::Text)
          decimal = static_cast<json::TextSource&>(src).take_decimal_string();
        // Must outlive `text`, which may point into it.
        std::string keep;
        const std::string_view text =
            decimal ? decimal->text : json::take_string_view(src, json::kExpectString, keep);
        // Covers only the conversion of a string already read, so a malformed reply still throws
        // out of the reader and ends the call, while a value that doesn't fit costs just its own
        // cell.
        try {
          if (k == 1) {
            to.integer(decimal ? integer_cell(*decimal) : integer_cell(text));
          } else {
            // Checked before room is requested from the sink, so a bad blob throws with no cell
            // begun and the null below takes its place.
            const std::size_t n = checked_base64(text);
            decode_base64_into(text, to.bytes_room(n));
          }
        } catch (const TursoRemoteError& e) {
          if (!failure) failure.emplace(e.what());
          to.null();
        }
        return true;
      },
      "value");
  if (variant != 0 && !seen) throw s.stamp(json::Error::missing_field(variant == 4 ? "base64" : "value"));
  // Sent only once the tag is known. A value lacking its payload has already thrown above, so a
  // cell is not passed over in silence.
  if (variant == 0) to.null();
}

// Moves the text out of v, so each value can be converted once. Bad integers and blobs throw from
// here, unlike in send_hrana_value.
result::SqlValue convert(HranaValue& v) {
  switch (v.kind) {
    case HranaValue::Kind::Null:
      return {};
    case HranaValue::Kind::Integer:
      return result::SqlValue(integer_cell(v.text));
    case HranaValue::Kind::Float:
      return result::SqlValue(v.number);
    case HranaValue::Kind::Text:
      return result::SqlValue(std::move(v.text));
    case HranaValue::Kind::Blob:
      break;
  }
  return result::SqlValue(unpadded_base64(v.text));
}

// The key decides the shape: "stmt" gives {"type":"execute","stmt":{"sql":"..."}}, and another key
// gives {"type":"sequence","sql":"..."}. With a null sql just the type is written, as for "close".
void write_request(json::Writer& w, std::string_view type, std::string_view key, const std::string* sql) {
  w.begin_object();
  w.key("type");
  w.string(type);
  if (sql) {
    w.key(key);
    if (key == "stmt") {
      w.begin_object();
      w.key("sql");
      w.string(*sql);
      w.end_object();
    } else {
      w.string(*sql);
    }
  }
  w.end_object();
}

// {"requests":[<the request>,{"type":"close"}]}
std::string pipeline_body(std::string_view type, std::string_view key, const std::string& sql) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("requests");
  w.begin_array();
  write_request(w, type, key, &sql);
  // Travels in the same body as the work, and its answer is the second result that check_pair
  // counts on.
  write_request(w, "close", {}, nullptr);
  w.end_array();
  w.end_object();
  return out;
}

// The pipeline's results, read while the reply arrives; the first execute result's rows go to `rows` when
// given.
asio::awaitable<std::vector<HranaStreamResult>> hrana_pipeline(const TursoRemoteClient& client,
                                                               std::string body,
                                                               result::RowSink* rows = nullptr) {
  // This is a coroutine holding client by reference and rows by pointer, so both must stay alive
  // until the awaitable finishes; body is owned by the coroutine.
  auto req = httpsql::bearer_post(client.endpoint.href(), client.token, std::move(body), true);
  auto read = [rows](json::Source& s) {
    PipelineResponse reply;
    reply.rows_to = rows;
    json::read_record_into(s, json::Describe<PipelineResponse>::record(), reply);
    return std::move(reply.results);
  };
  // Three kinds of failure stay distinct for callers: Status here when the server answers with a
  // refusal, Http below for transport errors, and Remote in check_pair when an accepted pipeline
  // reports an error inside it.
  auto refused = [](const net::HttpResponse& response, const std::string& text) {
    std::string message = "HTTP Status: " + net::status_text(response.status());
    if (!text.empty()) message += ", Body: " + text;
    return error(TursoRemoteErrorKind::Status, std::move(message));
  };
  auto failed = [](const net::HttpError& e) {
    return TursoRemoteError(TursoRemoteErrorKind::Http, httpsql::http_error_text(e), e);
  };
  auto sending = httpsql::send_streamed(client.http, std::move(req), std::move(read), httpsql::no_checks,
                                        refused, failed, &httpsql::body_text_or_empty);
  co_return co_await std::move(sending);
}

// The two results of a pipeline, the first error of either reported.
void check_pair(const std::vector<HranaStreamResult>& results) {
  // Checked before anything touches results.front(), which would be undefined on an empty list.
  if (results.size() != 2) {
    throw error(TursoRemoteErrorKind::Message,
                "Expected exactly 2 pipeline results, received " + std::to_string(results.size()));
  }
  // Goes in request order, so an error from the statement is reported ahead of one from the close,
  // and a failed close alone also fails the call.
  for (const auto& r : results) {
    if (r.error)
      throw error(TursoRemoteErrorKind::Remote, "Code: " + r.error->code + ", Message: " + r.error->message);
  }
}

}  // namespace

// Parses a complete body held in memory. No sink is set, so rows end up in the results as
// unconverted values.
std::vector<HranaStreamResult> read_pipeline_reply(std::string_view body) {
  json::TextSource source(body);
  auto reply = json::read_value<PipelineResponse>(source);
  source.finish();
  return std::move(reply.results);
}

net::Url turso_remote_endpoint(const std::string& url) {
  std::string text(httpsql::trim_white_space(url));
  // Only the scheme: the same text later in the URL ("?next=libsql://other") is data.
  for (std::string_view scheme : {"libsql://", "turso://"}) {
    if (text.starts_with(scheme)) text.replace(0, scheme.size(), "https://");
  }
  net::Url parsed = [&] {
    try {
      return net::Url::parse(text);
    } catch (const net::UrlError& e) {
      throw error(TursoRemoteErrorKind::Url,
                  std::string("URL error: ") + e.what() + "\n'" + net::url_for_text(text) + "'");
    }
  }();
  // Runs after the rewriting above, so the two database schemes have already become https; plain
  // http is accepted as it is.
  if (parsed.scheme() != "http" && parsed.scheme() != "https") {
    throw error(TursoRemoteErrorKind::Message, "Unsupported URL scheme '" + parsed.scheme() + "'");
  }
  // Trailing slashes are dropped so the joined path has no doubled one: "/db/" becomes
  // "/db/v2/pipeline", and a bare "/" becomes "/v2/pipeline".
  std::string path = parsed.pathname();
  while (!path.empty() && path.back() == '/') path.pop_back();
  parsed.set_pathname(path + "/v2/pipeline");
  return parsed;
}

TursoRemoteClient turso_remote_new(asio::any_io_executor executor, const std::string& url,
                                   std::string token) {
  // Resolved first, so a bad URL throws before an HTTP client is built.
  net::Url endpoint = turso_remote_endpoint(url);
  net::HttpClientOptions options;
  options.user_agent = "Quarnetix";
  options.total_timeout = std::chrono::seconds(60);
  auto http = httpsql::make_http_client(std::move(executor), std::move(options), TursoRemoteErrorKind::Http);
  return TursoRemoteClient{std::move(endpoint), std::move(token), std::move(http)};
}

// Joins the statements into one script: "a" and "b;" give "BEGIN;", "a;", "b;" and "COMMIT;" on
// separate lines.
std::string turso_transaction_script(const std::vector<std::string>& sqls) {
  std::string script = "BEGIN;";
  for (const auto& sql : sqls) {
    script += '\n';
    script += sql;
    const auto trimmed = httpsql::trim_white_space(sql);
    // Trimming serves only to find the last visible character; the statement is added unchanged.
    // "a;" followed by a newline gets no second semicolon, and a blank entry becomes an empty
    // statement.
    if (trimmed.empty() || trimmed.back() != ';') script += ';';
  }
  script += "\nCOMMIT;";
  return script;
}

// Takes the result by value and empties it as it goes. The first cell that can't be converted
// throws, so no partial result is returned.
result::QueryResult hrana_rows_to_values(HranaStatementResult r) {
  result::QueryResult result;
  result.columns = std::move(r.cols);
  result.rows.reserve(r.rows.size());
  for (auto& row : r.rows) {
    result::Row cells;
    cells.reserve(row.size());
    for (auto& v : row) cells.push_back(convert(v));
    result.rows.push_back(std::move(cells));
  }
  result.rows_affected = r.affected_row_count;
  // Rounded to the nearest whole number first, halves away from zero: 0.4 becomes 0 and 1.5
  // becomes 2.
  result.duration = httpsql::saturating_millis(std::round(r.query_duration_ms));
  return result;
}

namespace {

asio::awaitable<HranaStatementResult> execute_statement(const TursoRemoteClient& client, std::string sql,
                                                        result::RowSink* rows) {
  auto posting = hrana_pipeline(client, pipeline_body("execute", "stmt", sql), rows);
  auto results = co_await std::move(posting);
  check_pair(results);
  auto& first = results.front();
  // The count and the errors are settled by now, but the first result could still be of another
  // kind; the test on first.result also guards the dereference below.
  if (first.response != HranaStreamResult::Response::Execute || !first.result) {
    throw error(TursoRemoteErrorKind::Message,
                "Expected an execute response to the statement, received another kind");
  }
  co_return std::move(*first.result);
}

}  // namespace

asio::awaitable<result::QueryResult> turso_remote_execute(const TursoRemoteClient& client, std::string sql) {
  auto executing = execute_statement(client, std::move(sql), nullptr);
  co_return hrana_rows_to_values(co_await std::move(executing));
}

asio::awaitable<HranaStatementResult> turso_remote_execute_into(const TursoRemoteClient& client,
                                                                std::string sql, result::RowSink& rows) {
  // The client and the sink are used by reference while the reply streams in, so the caller must
  // keep both alive until this completes.
  auto executing = execute_statement(client, std::move(sql), &rows);
  HranaStatementResult result = co_await std::move(executing);
  // Thrown only after the whole reply has been read, so the sink already holds all the rows, with
  // null in place of each bad cell; a caller that sees this error must discard them itself.
  if (result.cell_failure) throw error(TursoRemoteErrorKind::Message, *result.cell_failure);
  co_return result;
}

asio::awaitable<void> turso_remote_transaction(const TursoRemoteClient& client,
                                               std::vector<std::string> sqls) {
  // The whole transaction is one "sequence" request, so it yields a single result beside the
  // close, and no rows or counts are returned for its statements.
  auto posting = hrana_pipeline(client, pipeline_body("sequence", "sql", turso_transaction_script(sqls)));
  auto results = co_await std::move(posting);
  check_pair(results);
}

}  // namespace qx::services
