// JSON cells are shown pretty-printed with two-space indentation and object keys in sorted order (a
// repeated key keeps its last value), the layout users know from the server's own JSON_PRETTY.

#include <algorithm>

#include "json/error.h"
#include "json/text_source.h"
#include "json/writer.h"
#include "mysql/value.h"

namespace qx::mysql {
namespace {

using json::Content;

void newline(std::string& out, int depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// Appends `v` at the point where `out` already stands, so the caller has placed any indentation
// before it. `depth` is the level of the line that `v` starts on: children go on lines at `depth +
// 1`, and the closing bracket returns to `depth`.
void write(std::string& out, const Content& v, int depth) {
  switch (v.kind) {
    case Content::Kind::Unit:
      out += "null";
      return;
    case Content::Kind::Bool:
      out += v.b ? "true" : "false";
      return;
    case Content::Kind::U64:
      out += std::to_string(v.u);
      return;
    case Content::Kind::I64:
      out += std::to_string(v.i);
      return;
    case Content::Kind::F64:
      out += json::format_float(v.f);
      return;
    case Content::Kind::Str:
    case Content::Kind::String:
    case Content::Kind::Bytes:
      return json::append_quoted(out, v.text());
    case Content::Kind::Seq:
      // Without this early return, an empty array would be split over two lines by the newline
      // before its closing bracket.
      if (v.items.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i) out.push_back(',');
        newline(out, depth + 1);
        write(out, v.items[i], depth + 1);
      }
      newline(out, depth);
      out.push_back(']');
      return;
    case Content::Kind::Map: {
      // Stable sort by key, then the last of each run of equal keys is the one kept.
      std::vector<std::size_t> order(v.map_size());
      // Only indices are sorted, so `v` stays untouched. Entry `i` has its key at `items[2 * i]`
      // and its value right after it.
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return v.items[2 * a].text() < v.items[2 * b].text();
      });
      if (order.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      // `k` cannot decide on the comma, as the entry at `k` = 0 may be skipped as a repeat.
      bool first = true;
      for (std::size_t k = 0; k < order.size(); ++k) {
        const Content& key = v.items[2 * order[k]];
        // For {"b":1,"a":2,"a":3} the sorted order is 1, 2, 0: entry 1 is skipped because entry 2
        // has the same key, leaving a: 3, then b: 1.
        if (k + 1 < order.size() && v.items[2 * order[k + 1]].text() == key.text()) continue;
        if (!first) out.push_back(',');
        first = false;
        newline(out, depth + 1);
        json::append_quoted(out, key.text());
        out += ": ";
        write(out, v.items[2 * order[k] + 1], depth + 1);
      }
      newline(out, depth);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

std::string json_pretty(std::string_view text) {
  try {
    json::TextSource source(text);
    Content value = source.parse_content();
    source.finish();
    std::string out;
    // Only a starting size for the indentation to come; the string still grows when nesting needs
    // more.
    out.reserve(text.size() * 2);
    write(out, value, 0);
    return out;
  } catch (const json::Error& e) {
    // Rethrown as ValueError, the one error type that callers of the cell decoder expect.
    throw ValueError(ValueErrorKind::ParseJson, e.what());
  }
}

}  // namespace qx::mysql
