#pragma once
// What the JSON-over-HTTP SQL service clients (remote Turso, rqlite, D1, Workers Analytics Engine, R2 SQL)
// share: reading a reply body, JSON cells, the "type" member that may stand anywhere in its object,
// millisecond counts and ids put into a URL path.

#include <asio.hpp>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/error.h"
#include "json/members.h"
#include "json/source.h"
#include "json/text_source.h"
#include "net/http_client.h"
#include "net/http_error.h"
#include "result/row_sink.h"
#include "result/value.h"
#include "support/byte_buffer.h"

namespace qx::result {
class EncodingRowSink;
}  // namespace qx::result

namespace qx::httpsql {

// Reads a whole 2xx body with read(source); a body that does not read (or has more than white space after
// its value) is the HTTP client's Decode failure for `url`.
template <class Read>
auto read_reply_body(std::string_view body, const std::string& url, Read read) {
  try {
    json::TextSource source(body);
    auto value = read(static_cast<json::Source&>(source));
    source.finish();
    return value;
  } catch (const json::Error& e) {
    throw net::HttpError::decode(e, url);
  }
}

// What a cell reader does with an array or object value.
struct CellRules {
  bool arrays_as_bytes = true;  // an array of integers 0 to 255 is Bytes
  std::string_view bad_array;   // text for any other array
  std::string_view bad_object = "Unsupported 'object' value.";
};

// One JSON value as a cell: null, Bool, I64 (0 to 2^63-1 and negatives), U64 (2^63 to 2^64-1), F64 for any
// other number, String; arrays and objects by `rules`. A value that cannot be a cell is read over, gives
// Null, and its text is kept in `failure` when that is still empty, so that the reply is read to its end
// before the first failure is reported.
void read_json_cell(json::Source& s, const CellRules& rules, std::optional<std::string>& failure,
                    result::CellSink& to);
result::SqlValue read_json_cell(json::Source& s, const CellRules& rules, std::optional<std::string>& failure);
// A JSON number as read_json_cell sends it. Templated on the sink, so that a row reader holding an
// EncodingRowSink writes each number inline, its kind's switch folded into the parse that set it.
template <class Sink = result::CellSink>
[[gnu::always_inline]] inline void send_json_number(const json::Number& n, Sink& to) {
  switch (n.kind) {
    case json::Number::Kind::Unsigned:
      if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return to.integer(static_cast<std::int64_t>(n.u));
      return to.unsigned_integer(n.u);
    case json::Number::Kind::Signed:
      return to.integer(n.i);
    case json::Number::Kind::Float:
      break;
  }
  to.real(n.f);
}
// The cells of a row array as read_json_cell reads each, for read_json_row; `Sink` is the sink's own type
// where result::with_row_sink gives it, for calls without a virtual dispatch.
// End each row with end_row(count), the count read_json_row returns: a sink that lets its reader count the
// cells (an EncodingRowSink) is then written the plain cells uncounted.
template <class Sink = result::CellSink>
struct JsonCells {
  const CellRules& rules;
  std::optional<std::string>& failure;
  Sink& to;

  void null(std::size_t) { plain().null(); }
  void boolean(std::size_t, bool v) { plain().boolean(v); }
  [[gnu::always_inline]] void number(std::size_t, const json::Number& n) {
    auto&& out = plain();
    send_json_number(n, out);
  }
  [[gnu::always_inline]] void text(std::size_t, std::string_view v) { plain().text(v); }
  // A short plain string copied into the reply while it is scanned, where the sink encodes it.
  [[gnu::always_inline]] std::uint8_t* text_room(
      std::size_t, std::size_t n) requires std::same_as<Sink, result::EncodingRowSink> {
    return to.text_room(n);
  }
  [[gnu::always_inline]] void text_written(
      std::size_t, std::size_t size) requires std::same_as<Sink, result::EncodingRowSink> {
    plain().text_written(size);
  }
  void other(std::size_t, json::Source& s) { read_json_cell(s, rules, failure, to); }
  void end_row(std::size_t cells) { result::end_counted_row(to, cells); }

 private:
  [[gnu::always_inline]] decltype(auto) plain() { return result::uncounted_cells(to); }
};

// A JSON string, returned while short (good until the next call on `s`; `keep` holds it where `s` is not
// text); a long one goes to `parts` as it is read (TextSource::take_string_or_parts), and none is returned.
std::optional<std::string_view> take_string_or_parts(json::Source& s, std::string_view expected,
                                                     json::StringParts& parts, std::string& keep);
// A JSON string for a text cell of `to`: returned while short (good until the next call on `s`; `keep` holds
// it where `s` is not text); a long one goes to `to` as it is read (text_part, then text_end), so that its
// bytes go from the body's pieces straight to where the sink keeps them, and none is returned.
std::optional<std::string_view> take_text_or_send(json::Source& s, std::string_view expected,
                                                  result::CellSink& to, std::string& keep);
// The same, the short string too sent to `to` as text.
void read_text_cell(json::Source& s, std::string_view expected, result::CellSink& to);

// Reads an object whose "type" member names its variant and may stand before or after the other members;
// members met before it are buffered and handed over once it is known. member(variant, key, source)
// reads one member and returns false for a key the variant does not list (then skipped); the key is good
// until it reads the value. `usual` is the key that mostly follows "type", matched where it lies.
template <class Member>
int read_type_tagged(json::Source& s, const json::VariantNames& names, std::string_view expect,
                     Member&& member, std::string_view usual = {}) {
  if (s.peek() != json::Shape::Object) s.refuse(expect);
  s.enter_object();
  int variant = -1;
  try {
    std::vector<std::pair<std::string, std::unique_ptr<json::Source>>> held;
    std::string_view key;
    bool first = true;
    auto* const text = s.form() == json::Form::Text ? static_cast<json::TextSource*>(&s) : nullptr;
    const auto next_key = [&] {
      if (!text) return s.next_key(first, key);
      bool matched;  // "type" mostly comes first
      return text->next_key_lent(first, key, variant < 0 ? std::string_view("type") : usual, matched);
    };
    while (next_key()) {
      first = false;
      if (key == "type") {
        if (variant >= 0) throw json::Error::duplicate_field("type");
        variant = s.take_tag(names);
        for (auto& [k, source] : held) {
          if (!member(variant, std::string_view(k), *source)) source->skip();
        }
        held.clear();
      } else if (variant >= 0) {
        if (!member(variant, key, s)) s.skip();
      } else {
        std::string k(key);
        held.emplace_back(std::move(k), s.buffer());
      }
    }
    if (variant < 0) throw json::Error::missing_field("type");
  } catch (json::Error& e) {
    throw s.fail_in(json::Shape::Object, std::move(e));
  }
  s.leave_object();
  return variant;
}

// Marks a member as read, refusing a second one.
inline void first_time(bool& seen, std::string_view key) {
  if (seen) throw json::Error::duplicate_field(key);
  seen = true;
}

// A row sent as a JSON object: its members in order, each value as read(source) gives it.
template <class Cell>
struct NamedCell {
  std::string key;
  Cell value;
};
template <class Cell, class Read>
void read_row_object(json::Source& s, std::vector<NamedCell<Cell>>& row, Read read) {
  json::read_members(s, "a map", [&](std::string key) { row.push_back({std::move(key), read(s)}); });
}
// The member named `name`, the later one where a key repeats; nullptr when there is none.
template <class Cell>
Cell* find_named(std::vector<NamedCell<Cell>>& row, std::string_view name) {
  Cell* found = nullptr;
  for (auto& cell : row) {
    if (cell.key == name) found = &cell.value;
  }
  return found;
}

// Rows sent as JSON objects ({"<column name>":<cell>,…}) read into a RowSink in the order of their columns,
// as find_named over a read_row_object row gives them: a key repeated in a row gives its later value, a
// member that names no column is read as a cell and dropped, and columns of the same name share the cell.
// Each key is mapped to its column once per distinct key order (a row whose keys come in the last row's order
// costs one comparison per key). A row's cells wait in a staging row that is reused (no allocation once
// rows have been read), since a later member may replace a cell; they are then sent in column order. A long
// text waits there as it was read in parts, and its pages are given back as its column sends it on in parts:
// a long cell is held about once, not twice.
// Given an encoding sink, a row whose keys come in column order (the usual case) is written into it as it is
// read, each cell once, straight from the reply's text; at the first key out of that order the cells written
// so far move to the staging row, the sink's unfinished row is dropped, and the row goes on as above.
class ObjectRows {
 public:
  // Where a member's value goes: a CellSink, and the text of a cell that is no value (as read_json_cell's
  // `failure`).
  class Cell final : public result::CellSink {
   public:
    std::optional<std::string> failure;
    // A JSON value kept whole as its text: sent as text, never read as anything else.
    void json_text(std::string_view v);

    void null() override;
    void boolean(bool v) override;
    void integer(std::int64_t v) override;
    void unsigned_integer(std::uint64_t v) override;
    void real(double v) override;
    void text(std::string_view v) override;
    void text_part(std::string_view part) override;
    void text_end() override;
    void bytes(result::SqlBytes&& v) override;
    std::uint8_t* bytes_room(std::size_t n) override;
    void value(result::SqlValue&& v) override;

   private:
    friend class ObjectRows;
    result::EncodingRowSink* out_ = nullptr;  // written straight there (its text and bytes then lie there)
    void direct_end(std::size_t size);
    bool parting_ = false;  // text_part() began a text that text_end() has not ended
    enum class Kind : std::uint8_t { Null, Bool, I64, U64, F64, Text, Json, Bytes, Value };
    Kind kind_ = Kind::Null;
    union {
      bool b;
      std::int64_t i;
      std::uint64_t u;
      double f;
    } number_{};
    // Text and bytes in the rows' arena, or in the sink (its written() offsets) when written there; a Value's
    // index.
    std::size_t offset_ = 0, size_ = 0;
    std::uint64_t row_ = 0;  // the row it was read in
    ObjectRows* rows_ = nullptr;
  };

  // `sink`: where rows in column order are written as they are read, when it is an EncodingRowSink (else
  // every row is staged). `held`: by column, those whose cell is staged even then, for a reader that sends it
  // in a form of its own (held(i, sink) in read_row, as soon as it is read).
  explicit ObjectRows(const std::vector<result::Column>& columns, result::RowSink* sink = nullptr,
                      const std::vector<bool>& held = {});
  ObjectRows(const ObjectRows&) = delete;
  ObjectRows& operator=(const ObjectRows&) = delete;

  // Reads one row object ("a map" names it in a refusal); read(source, cell) reads each member's value.
  // Returns whether its cells were written into the sink (in column order, the row not ended: end it, or
  // drop_row() when it fails), else they wait for send(). A row that throws is dropped from the sink.
  // Writing rows straight into the sink needs its definition (result/encoding_row_sink.h) where this is used.
  template <class Read, class Held = void (*)(std::size_t, result::CellSink&),
            class Sink = result::EncodingRowSink>
  bool read_row(json::Source& s, Read&& read, Held&& held = nullptr) {
    begin_row();
    if (direct_ && s.form() == json::Form::Text) {
      written_ = true;
      in_place_ = member_texts_.size();
      WrittenMembers<std::remove_reference_t<Read>, std::remove_reference_t<Held>, Sink> members{
          *this, *direct_, read, held};
      std::size_t count;
      try {
        count = static_cast<json::TextSource&>(s).read_object_row("a map", members);
      } catch (json::Error&) {
        drop_row();
        throw;
      }
      if (written_) end_written(count);
      return written_;
    }
    written_ = false;
    if (s.peek() != json::Shape::Object) s.refuse("a map");
    s.enter_object();
    try {
      std::string_view key;
      if (s.form() == json::Form::Text) {
        // Keys matched where they lie in the text against the last row's, in their order: no copy, and one
        // comparison a key while the order holds.
        auto& text = static_cast<json::TextSource&>(s);
        bool matched;
        for (std::size_t n = 0; text.next_key_lent(n == 0, key, expected_key(n), matched); ++n) {
          Cell& to = matched ? member_at(n) : member(n, key);
          read(s, to);
        }
      } else {
        for (std::size_t n = 0; s.next_key(n == 0, key); ++n) {
          Cell& to = member(n, key);
          read(s, to);
        }
      }
    } catch (json::Error& e) {
      throw s.fail_in(json::Shape::Object, std::move(e));
    }
    s.leave_object();
    return written_;
  }
  // Drops from the sink the cells of a row written into it that is not to be ended (none when it was staged).
  void drop_row();
  // Whether the row read last was written into the sink whole as it was read: every column's cell once, in
  // column order, each a plain value (none failed, none held). Its columns then need no look.
  bool whole() const { return written_ && whole_; }

  // Column i's cell of the row read last; nullptr when no member named it.
  const Cell* cell(std::size_t i) const {
    const Cell& c = cells_[same_[i]];
    return c.row_ == row_ || whole() ? &c : nullptr;
  }
  // Sends column i's cell of the row read last (cell(i) is not null). A long text goes in parts, and its
  // pages are given back once the last column that shares it has sent it.
  void send(std::size_t i, result::CellSink& to);
  // A cell's text when it was read as a JSON string (not for json_text), before its column sends it.
  std::optional<std::string_view> text(const Cell& c) const {
    if (c.kind_ != Cell::Kind::Text) return std::nullopt;
    return arena_text(c);
  }

 private:
  // A row read while it is written into the sink: members in column order under plain names are matched
  // where they lie, their plain values written straight into the sink; at the first member out of that order
  // the cells written so far are staged, and the row goes on through the members' own reads.
  template <class Read, class Held, class Sink>
  struct WrittenMembers {
    ObjectRows& rows;
    Sink& sink;
    Read& read;
    Held& held;

    const json::MemberText* key(std::size_t n) const {
      return n < rows.in_place_ && !rows.member_texts_[n].empty() ? &rows.member_texts_[n] : nullptr;
    }
    void null(std::size_t n) {
      rows.plain_at(n).kind_ = Cell::Kind::Null;
      sink.null();
    }
    void boolean(std::size_t n, bool v) {
      Cell& c = rows.plain_at(n);
      c.kind_ = Cell::Kind::Bool;
      c.number_.b = v;
      sink.boolean(v);
    }
    // A number kept in its cell as it is written, sent as send_json_number sends it.
    struct PlainNumber {
      Cell& c;
      Sink& sink;
      void integer(std::int64_t v) {
        c.kind_ = Cell::Kind::I64;
        c.number_.i = v;
        sink.integer(v);
      }
      void unsigned_integer(std::uint64_t v) {
        c.kind_ = Cell::Kind::U64;
        c.number_.u = v;
        sink.unsigned_integer(v);
      }
      void real(double v) {
        c.kind_ = Cell::Kind::F64;
        c.number_.f = v;
        sink.real(v);
      }
    };
    void number(std::size_t n, const json::Number& v) {
      PlainNumber to{rows.plain_at(n), sink};
      send_json_number(v, to);
    }
    [[gnu::always_inline]] void text(std::size_t n, std::string_view v) {
      Cell& c = rows.plain_at(n);
      c.kind_ = Cell::Kind::Text;
      sink.text(v);
      c.size_ = v.size();
      c.offset_ = sink.written() - v.size();
    }
    // A short text copied into the sink while it is scanned.
    [[gnu::always_inline]] std::uint8_t* text_room(std::size_t, std::size_t size) {
      return sink.text_room(size);
    }
    [[gnu::always_inline]] void text_written(std::size_t n, std::size_t size) {
      sink.text_written(size);
      Cell& c = rows.plain_at(n);
      c.kind_ = Cell::Kind::Text;
      c.size_ = size;
      c.offset_ = sink.written() - size;
    }
    // A member whose key matched: its value as the reader reads it.
    void value(std::size_t n, json::Source& s) {
      ++rows.read_cells_;
      read(s, rows.written_at(n));
      if (rows.held_[n]) held(n, *rows.direct_cells_);
    }
    // Any other member, as read_row reads one over text.
    bool member(std::size_t n, json::Source& s) {
      auto& text = static_cast<json::TextSource&>(s);
      std::string_view key;
      bool matched;
      if (!text.next_key_lent(n == 0, key, rows.written_ ? rows.column_key(n) : rows.expected_key(n),
                              matched))
        return false;
      if (rows.written_) {
        if (matched || (n < rows.names_.size() && key == rows.names_[n])) {
          value(n, s);
          return true;
        }
        rows.stage_written(n);
        matched = false;  // against the column's name, not the last order's key
      }
      read(s, matched ? rows.member_at(n) : rows.member(n, key));
      return true;
    }
  };

  // Inline for a row after one written whole: it read no cell, so it left no failure, arena text or value.
  [[gnu::always_inline]] void begin_row() {
    ++row_;
    if (!whole_) return begin_row_general();
    whole_ = false;
  }
  void begin_row_general();
  Cell& member(std::size_t n, std::string_view key);
  // The cell of the n-th member, whose key is the n-th of the last key order seen.
  Cell& member_at(std::size_t n) { return fresh(cells_[targets_[n]]); }
  // A cell read anew in this row.
  Cell& fresh(Cell& c) {
    c.row_ = row_;
    c.kind_ = Cell::Kind::Null;
    c.parting_ = false;
    c.failure.reset();
    c.out_ = nullptr;
    return c;
  }
  // The cell of column n (never held), written into the sink as a plain value. Only its value is set: a row
  // written whole needs no more, and any other claims its plain cells (claim_plain) once it is known.
  [[gnu::always_inline]] Cell& plain_at(std::size_t n) { return cells_[n]; }
  // Column j's cell, read in this row: when it was written plain, now marked as read in this row, written
  // into the sink; true for a cell written into the sink either way.
  bool claim_plain(Cell& c) {
    if (c.row_ == row_) return c.out_ != nullptr;
    c.row_ = row_;
    c.parting_ = false;
    c.out_ = direct_;
    return true;
  }
  // A row written into the sink to its end, with `count` members in column order.
  [[gnu::always_inline]] void end_written(std::size_t count) {
    whole_ = count == names_.size() && read_cells_ == 0;
    if (!whole_) claim_written(count);
  }
  void claim_written(std::size_t count);
  // The cell of column n, written into the sink (staged when held).
  Cell& written_at(std::size_t n) {
    Cell& c = fresh(cells_[n]);
    if (!held_[n]) c.out_ = direct_;
    return c;
  }
  // Column n's name where the text may hold it as it is; else none.
  std::string_view column_key(std::size_t n) const {
    return n < names_.size() && plain_names_[n] ? std::string_view(names_[n]) : std::string_view();
  }
  // The cells of the first n columns, written into the sink, move to the staging row; the sink's row is
  // dropped.
  void stage_written(std::size_t n);
  // The n-th key of the last order seen where the text may hold it as it is; else none.
  std::string_view expected_key(std::size_t n) const {
    return n < keys_.size() && plain_[n] ? std::string_view(keys_[n]) : std::string_view();
  }
  void send_long_text(const Cell& c, bool last, result::CellSink& to);
  std::string_view arena_text(const Cell& c) const {
    return {reinterpret_cast<const char*>(arena_.data()) + c.offset_, c.size_};
  }

  std::vector<std::string> names_;                           // by column
  std::unordered_map<std::string_view, std::size_t> first_;  // a name's first column
  std::vector<std::size_t> same_;     // by column: the first column of its name, whose cell it shares
  std::vector<std::size_t> last_;     // by first column of a name: the last column of that name
  std::vector<Cell> cells_;           // by column (only first columns of a name are used), then the drop
  std::vector<std::string> keys_;     // the last key order seen, by member position
  std::vector<std::size_t> targets_;  // the cell each of those keys goes to
  std::vector<char> plain_;           // whether each of those keys stands in JSON text unescaped
  ByteBuffer arena_;                  // the row's texts and bytes (mapped: growing copies nothing)
  std::vector<result::SqlValue> values_;
  std::uint64_t row_ = 0;
  result::EncodingRowSink* direct_ = nullptr;  // where rows in column order are written; null: all staged
  result::CellSink* direct_cells_ = nullptr;   // the same sink
  std::vector<char> held_;                     // by column
  std::vector<char> plain_names_;              // by column: whether the name stands in JSON text unescaped
  // By column: the text a member of its plain name begins with in compact text when it stands in column order
  // (`,"<name>":`), for a column whose cell is not held; else empty.
  std::vector<json::MemberText> member_texts_;
  std::size_t in_place_ = 0;    // the columns whose members may yet be matched in place in the row being read
  std::size_t read_cells_ = 0;  // the cells of the row being read that were read by the reader, not plain
  bool whole_ = false;          // the row read last was written whole, its cells all plain
  bool written_ = false;        // the row being read is being written into direct_
};

// A POST of `body` to `url` with the bearer token; a JSON body names its content type.
net::HttpRequest bearer_post(std::string url, const std::string& token, std::string body, bool json_body);
// {"<key>":<text>} in compact JSON.
std::string json_text_object(std::string_view key, std::string_view text);

// Any JSON number as a 64-bit float.
double read_json_f64(json::Source& s);

// A millisecond count for a result: NaN and negatives 0, at most 2^32-1, the fraction dropped.
std::uint32_t saturating_millis(double ms);
// The milliseconds since `start`, saturated as above.
std::uint32_t elapsed_millis(std::chrono::steady_clock::time_point start);

// An id as one URL path segment: every byte that could end the segment or the path ("/", "?", "#", "\",
// "%" among them) percent-encoded; an id of only letters, digits, "-" and "_" is unchanged. None for "."
// and "..", which a URL always reads as steps through the path, however written.
std::optional<std::string> path_segment(std::string_view id);
inline constexpr std::string_view kDotSegmentReason = "an id of \".\" or \"..\" cannot stand in a URL path";

// The body of a non-2xx reply as text, at most the client's max_error_body bytes of it; empty when it
// cannot be read.
asio::awaitable<std::string> body_text_or_empty(net::HttpResponse& response);

}  // namespace qx::httpsql
