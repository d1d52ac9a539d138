/*
 * Hands JSON values to a CellSink cell by cell and rearranges rows sent as objects into column
 * order. read_json_cell chooses the sink call by the value's shape. In ObjectRows, member picks
 * the cell that a key belongs to; the cell stages its content in the arena and the value list or,
 * with out_ set, also writes straight into the encoding sink. send plays staged cells back by
 * column, and stage_written turns a row begun the direct way into a staged one. The functions at
 * the end build requests and convert durations and ids.
 */
#include "httpsql/json_reply.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "json/writer.h"
#include "net/url_encode.h"
#include "result/encoding_row_sink.h"

namespace qx::httpsql {

namespace {

void keep_first(std::optional<std::string>& failure, std::string_view text) {
  if (!failure) failure.emplace(text);
}

// An array of integers 0 to 255 as Bytes; any other element spoils it, but the array is read to its end.
void array_cell(json::Source& s, const CellRules& rules, std::optional<std::string>& failure,
                result::CellSink& to) {
  result::SqlBytes bytes;
  // Starts out false where arrays are not taken as bytes; the elements are then only skipped, and
  // the cell ends as null with its failure noted.
  bool ok = rules.arrays_as_bytes;
  s.enter_array();
  std::size_t n = 0;
  try {
    while (s.next_element(n == 0)) {
      ++n;
      if (ok && s.peek() == json::Shape::Number) {
        const auto v = s.take_number("u8");
        if (v.kind == json::Number::Kind::Unsigned && v.u <= 255) {
          bytes.push_back(static_cast<std::uint8_t>(v.u));
          continue;
        }
        // take_number has already consumed the element, so there is no skip here. In [1,256,"x"]
        // the 1 is stored, 256 spoils the cell and "x" is skipped.
        ok = false;
        continue;
      }
      ok = false;
      s.skip();
    }
    s.leave_array(n);
  } catch (json::Error& e) {
    throw s.fail_in(json::Shape::Array, std::move(e));
  }
  if (ok) return to.bytes(std::move(bytes));
  keep_first(failure, rules.bad_array);
  to.null();
}

// The cell as a value, for readers that keep rows.
class ValueCell final : public result::CellSink {
 public:
  void null() override {}
  void boolean(bool v) override { result = result::SqlValue(v); }
  void integer(std::int64_t v) override { result = result::SqlValue(v); }
  void unsigned_integer(std::uint64_t v) override { result = result::SqlValue(v); }
  void real(double v) override { result = result::SqlValue(v); }
  void text(std::string_view v) override { result = result::SqlValue(std::string(v)); }
  // A long text gathers in mapped memory, which grows without copying it (a string's doubling would hold
  // half again as much at each step); it becomes the value's string once it has ended.
  void text_part(std::string_view part) override {
    if (!part.empty()) std::memcpy(parts_.extend(part.size()), part.data(), part.size());
  }
  void text_end() override {
    // text copies the gathered bytes into a string of its own, so the buffer may be dropped only
    // after it.
    text({reinterpret_cast<const char*>(parts_.data()), parts_.size()});
    parts_ = ByteBuffer();
  }
  void bytes(result::SqlBytes&& v) override { result = result::SqlValue(std::move(v)); }
  std::uint8_t* bytes_room(std::size_t n) override {
    result = result::SqlValue(result::SqlBytes(n));
    return std::get<result::SqlBytes>(result.v).data();
  }
  void value(result::SqlValue&& v) override { result = std::move(v); }
  result::SqlValue result;

 private:
  ByteBuffer parts_;
};

}  // namespace

void read_json_cell(json::Source& s, const CellRules& rules, std::optional<std::string>& failure,
                    result::CellSink& to) {
  switch (s.peek()) {
    case json::Shape::Null:
      s.take_null();
      return to.null();
    case json::Shape::Bool:
      return to.boolean(s.take_bool("a boolean"));
    case json::Shape::Number:
      return send_json_number(s.take_number("a number"), to);
    case json::Shape::String:
      return read_text_cell(s, "a string", to);
    case json::Shape::Array:
      return array_cell(s, rules, failure, to);
    default:
      s.skip();
      keep_first(failure, rules.bad_object);
      return to.null();
  }
}

std::optional<std::string_view> take_string_or_parts(json::Source& s, std::string_view expected,
                                                     json::StringParts& parts, std::string& keep) {
  if (s.form() != json::Form::Text) {
    // The returned view points into keep, which has to outlive it. No part is sent on this path.
    keep = s.take_string(expected);
    return keep;
  }
  return static_cast<json::TextSource&>(s).take_string_or_parts(expected, parts);
}

namespace {
struct TextParts final : json::StringParts {
  explicit TextParts(result::CellSink& to) : to(to) {}
  void part(std::string_view bytes) override { to.text_part(bytes); }
  result::CellSink& to;
};
}  // namespace

// A returned view has not reached the sink yet and is the caller's to send. nullopt means the text
// went out in parts and its end was sent as well.
std::optional<std::string_view> take_text_or_send(json::Source& s, std::string_view expected,
                                                  result::CellSink& to, std::string& keep) {
  TextParts parts(to);
  auto whole = take_string_or_parts(s, expected, parts, keep);
  if (!whole) to.text_end();
  return whole;
}

void read_text_cell(json::Source& s, std::string_view expected, result::CellSink& to) {
  if (s.form() == json::Form::Text) {  // no string to keep: the common case pays for none
    TextParts parts(to);
    const auto whole = static_cast<json::TextSource&>(s).take_string_or_parts(expected, parts);
    return whole ? to.text(*whole) : to.text_end();
  }
  std::string keep;
  if (const auto whole = take_text_or_send(s, expected, to, keep)) to.text(*whole);
}

result::SqlValue read_json_cell(json::Source& s, const CellRules& rules,
                                std::optional<std::string>& failure) {
  ValueCell cell;
  read_json_cell(s, rules, failure, cell);
  return std::move(cell.result);
}

// Needs the cell's bytes to be the last ones in the sink: with 120 bytes written and a size of 5,
// the cell starts at 115. The offset counts in the sink's running total, not within the row.
void ObjectRows::Cell::direct_end(std::size_t size) {
  size_ = size;
  offset_ = out_->written() - size;
}
void ObjectRows::Cell::null() {
  kind_ = Kind::Null;
  if (out_) out_->null();
}
void ObjectRows::Cell::boolean(bool v) {
  kind_ = Kind::Bool;
  // The number is recorded even when the sink gets it directly, so that stage_written can take the
  // row back without decoding it.
  number_.b = v;
  if (out_) out_->boolean(v);
}
void ObjectRows::Cell::integer(std::int64_t v) {
  kind_ = Kind::I64;
  number_.i = v;
  if (out_) out_->integer(v);
}
void ObjectRows::Cell::unsigned_integer(std::uint64_t v) {
  kind_ = Kind::U64;
  number_.u = v;
  if (out_) out_->unsigned_integer(v);
}
void ObjectRows::Cell::real(double v) {
  kind_ = Kind::F64;
  number_.f = v;
  if (out_) out_->real(v);
}
void ObjectRows::Cell::text(std::string_view v) {
  kind_ = Kind::Text;
  parting_ = false;
  if (out_) {
    out_->text(v);
    return direct_end(v.size());
  }
  offset_ = rows_->arena_.size();
  size_ = v.size();
  if (!v.empty()) std::memcpy(rows_->arena_.extend(v.size()), v.data(), v.size());
}
void ObjectRows::Cell::text_part(std::string_view part) {
  if (out_) {
    if (!parting_) {
      kind_ = Kind::Text;
      parting_ = true;
      size_ = 0;
    }
    out_->text_part(part);
    size_ += part.size();
    return;
  }
  // The empty text sets the kind and fixes the offset at the arena's end. It also clears parting_,
  // which is therefore set after it. Later parts must follow with no other cell's bytes in
  // between: "ab" and "cde" then read as one text of size 5.
  if (!parting_) text({});
  parting_ = true;
  if (part.empty()) return;
  std::memcpy(rows_->arena_.extend(part.size()), part.data(), part.size());
  size_ += part.size();
}
void ObjectRows::Cell::text_end() {
  if (!parting_) return text({});
  parting_ = false;
  if (out_) {
    out_->text_end();
    direct_end(size_);
  }
}
void ObjectRows::Cell::json_text(std::string_view v) {
  text(v);
  // Set after text, which marks the cell as Text. A Json cell is sent whole at any size, where a
  // long Text goes in parts.
  kind_ = Kind::Json;
}
void ObjectRows::Cell::bytes(result::SqlBytes&& v) {
  std::uint8_t* room = bytes_room(v.size());
  if (!v.empty()) std::memcpy(room, v.data(), v.size());  // an empty vector's data() may be null
}
std::uint8_t* ObjectRows::Cell::bytes_room(std::size_t n) {
  kind_ = Kind::Bytes;
  if (out_) {
    std::uint8_t* room = out_->bytes_room(n);
    direct_end(n);
    return room;
  }
  offset_ = rows_->arena_.size();
  size_ = n;
  return rows_->arena_.extend(n);
}
void ObjectRows::Cell::value(result::SqlValue&& v) {
  kind_ = Kind::Value;
  // Here the offset is an index into values_, not a byte position.
  offset_ = rows_->values_.size();
  rows_->values_.push_back(std::move(v));
  if (out_) out_->value(rows_->values_.back());
}

// The one cell beyond the columns takes the members that no column names. held may be shorter than
// the columns; the missing entries count as false.
ObjectRows::ObjectRows(const std::vector<result::Column>& columns, result::RowSink* sink,
                       const std::vector<bool>& held)
    : cells_(columns.size() + 1), held_(held.begin(), held.end()) {
  names_.reserve(columns.size());
  same_.reserve(columns.size());
  for (const auto& column : columns) names_.push_back(column.name);
  last_.resize(names_.size());
  for (std::size_t i = 0; i < names_.size(); ++i) {
    // try_emplace keeps the first index of a name: columns a, b, a give same_ 0, 1, 0, and last_
    // ends with 2 for cell 0 and 1 for cell 1.
    same_.push_back(first_.try_emplace(names_[i], i).first->second);
    last_[same_.back()] = i;
  }
  for (Cell& c : cells_) c.rows_ = this;
  held_.resize(names_.size());
  for (const auto& name : names_) plain_names_.push_back(json::TextSource::plain_key(name));
  // Columns that share a name share a cell, which a later member may still replace: those rows are staged.
  if (first_.size() == names_.size()) direct_ = dynamic_cast<result::EncodingRowSink*>(sink);
  direct_cells_ = direct_;
  // A column named id gives ,"id": as it stands in a compact object after another member. A held
  // column or a name that is not plain gets an empty text.
  for (std::size_t i = 0; i < names_.size(); ++i)
    member_texts_.emplace_back(plain_names_[i] && !held_[i] ? ",\"" + names_[i] + "\":" : std::string());
}

void ObjectRows::drop_row() {
  if (written_) direct_->drop_row();
  written_ = false;
  in_place_ = 0;
}

// Moves the first n cells of the row begun in the sink over to the arena, then drops that row. The
// bytes must be copied before the drop, since row is a view of them. With 500 bytes written and 40
// of them in the row, row_at is 460, and a cell at offset 470 starts at byte 10 of the row.
void ObjectRows::stage_written(std::size_t n) {
  const std::span<const std::uint8_t> row = direct_->unfinished_row();
  const std::size_t row_at = direct_->written() - row.size();  // the cells' offsets are the sink's
  for (std::size_t j = 0; j < n; ++j) {
    Cell& c = cells_[j];
    if (!claim_plain(c)) continue;
    c.out_ = nullptr;
    // Numbers and whole values are already held in number_ and values_, so only text and bytes
    // need copying.
    if (c.kind_ != Cell::Kind::Text && c.kind_ != Cell::Kind::Json && c.kind_ != Cell::Kind::Bytes) continue;
    const std::size_t at = arena_.size();
    if (c.size_) std::memcpy(arena_.extend(c.size_), row.data() + (c.offset_ - row_at), c.size_);
    c.offset_ = at;
  }
  drop_row();
}

void ObjectRows::claim_written(std::size_t count) {
  for (std::size_t j = 0; j < count; ++j) claim_plain(cells_[j]);
}

void ObjectRows::begin_row_general() {
  // A plain cell keeps its failure from before: none is left once a row is whole, and after any other row
  // they are cleared here.
  for (Cell& c : cells_) c.failure.reset();
  read_cells_ = 0;
  // Offsets staged for the row before mean nothing after this, so that row has to be sent by now.
  arena_.truncate(0);
  values_.clear();
}

// Remembers the key and its target cell for each member position. Rows that repeat their keys in
// the same order cost one comparison per member; a key that differs from the last one at its
// position is looked up again.
ObjectRows::Cell& ObjectRows::member(std::size_t n, std::string_view key) {
  if (n >= keys_.size() || keys_[n] != key) {
    const auto found = first_.find(key);
    if (n >= keys_.size()) {
      keys_.resize(n + 1);
      targets_.resize(n + 1);
      plain_.resize(n + 1);
    }
    keys_[n].assign(key);
    targets_[n] = found == first_.end() ? names_.size() : found->second;  // the last cell drops the value
    plain_[n] = json::TextSource::plain_key(key);
  }
  return member_at(n);
}

void ObjectRows::send(std::size_t i, result::CellSink& to) {
  const Cell& c = cells_[same_[i]];
  switch (c.kind_) {
    case Cell::Kind::Null:
      return to.null();
    case Cell::Kind::Bool:
      return to.boolean(c.number_.b);
    case Cell::Kind::I64:
      return to.integer(c.number_.i);
    case Cell::Kind::U64:
      return to.unsigned_integer(c.number_.u);
    case Cell::Kind::F64:
      return to.real(c.number_.f);
    case Cell::Kind::Text:
      // The text's storage may be released only by the last column that shares the cell: of
      // columns a, b, a the first must leave it for the third. This relies on the columns being
      // sent in ascending order.
      if (c.size_ >= json::TextSource::kPartAt)
        return send_long_text(c, i == last_[same_[i]] && !written_, to);
      [[fallthrough]];
    case Cell::Kind::Json:
      return to.text(arena_text(c));
    case Cell::Kind::Bytes: {
      std::uint8_t* room = to.bytes_room(c.size_);
      if (c.size_) std::memcpy(room, arena_.data() + c.offset_, c.size_);
      return;
    }
    case Cell::Kind::Value:
      // Copied, as another column may share the cell.
      return to.value(result::SqlValue(values_[c.offset_]));
  }
}

void ObjectRows::send_long_text(const Cell& c, bool last, result::CellSink& to) {
  // A megabyte at a time: the text is held about once, as it leaves the arena for the sink.
  constexpr std::size_t kStep = std::size_t{1} << 20;
  const std::string_view text = arena_text(c);
  // For 2.5 MiB the steps start at 0, 1 and 2 MiB; the second releases from 0 to 2 MiB, the third
  // from 1 to 2.5 MiB. A released text cannot be sent again.
  for (std::size_t at = 0; at < text.size(); at += kStep) {
    to.text_part(text.substr(at, kStep));
    // From a step back: the page that straddles two steps goes with the later one.
    if (last)
      arena_.release(c.offset_ + at - std::min(at, kStep), c.offset_ + std::min(at + kStep, text.size()));
  }
  to.text_end();
}

net::HttpRequest bearer_post(std::string url, const std::string& token, std::string body, bool json_body) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers.emplace_back("Authorization", "Bearer " + token);
  if (json_body) req.headers.emplace_back("Content-Type", "application/json");
  req.body = std::move(body);
  return req;
}

std::string json_text_object(std::string_view key, std::string_view text) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key(key);
  w.string(text);
  w.end_object();
  return out;
}

double read_json_f64(json::Source& s) {
  return s.take_number("f64").as_f64();
}

std::uint32_t saturating_millis(double ms) {
  // Written so that NaN also gives 0. The upper bound is tested before the cast, because
  // converting a double outside the target's range is undefined: 12.9 gives 12, and 5000000000
  // gives 4294967295.
  if (!(ms > 0)) return 0;
  if (ms >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(ms);
}

std::uint32_t elapsed_millis(std::chrono::steady_clock::time_point start) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return saturating_millis(static_cast<double>(ms.count()));
}

std::optional<std::string> path_segment(std::string_view id) {
  // Percent-encoding leaves dots alone, so these two would still be read as path steps; nullopt
  // leaves the refusal to the caller.
  if (id == "." || id == "..") return std::nullopt;
  return net::percent_encode(id, net::EncodeSet::Component);
}

// response is held by reference, so it has to outlive the awaited coroutine.
asio::awaitable<std::string> body_text_or_empty(net::HttpResponse& response) {
  auto reading = response.error_text();
  co_return co_await std::move(reading);
}

}  // namespace qx::httpsql
