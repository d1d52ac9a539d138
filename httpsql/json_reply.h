#pragma once
// What the JSON-over-HTTP SQL service clients (remote Turso, rqlite, D1, Workers Analytics Engine, R2 SQL)
// share: reading a reply body, JSON cells, the "type" member that may stand anywhere in its object,
// millisecond counts and ids put into a URL path.

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// A JSON string for a text cell of `to`: returned while short (good until the next call on `s`; `keep` holds
// it where `s` is not text); a long one goes to `to` as it is read (text_part, then text_end), so that its
// bytes go from the body's pieces straight to where the sink keeps them, and none is returned.
std::optional<std::string_view> take_text_or_send(json::Source& s, std::string_view expected,
                                                  result::CellSink& to, std::string& keep);
// The same, the short string too sent to `to` as text.
void read_text_cell(json::Source& s, std::string_view expected, result::CellSink& to);

// Reads an object whose "type" member names its variant and may stand before or after the other members;
// members met before it are buffered and handed over once it is known. member(variant, key, source)
// reads one member and returns false for a key the variant does not list (then skipped).
template <class Member>
int read_type_tagged(json::Source& s, const json::VariantNames& names, std::string_view expect,
                     Member&& member) {
  if (s.peek() != json::Shape::Object) s.refuse(expect);
  s.enter_object();
  int variant = -1;
  try {
    std::vector<std::pair<std::string, std::unique_ptr<json::Source>>> held;
    std::string_view key;
    bool first = true;
    while (s.next_key(first, key)) {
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
