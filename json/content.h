#pragma once
// Buffered content: a JSON value held as a tree because it was met before the type that reads it
// was known (an "options" member before its "type").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx::json {

struct Content {
  enum class Kind : std::uint8_t { Unit, Bool, U64, I64, F64, Str, String, Bytes, Seq, Map };

  Kind kind = Kind::Unit;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string_view str;        // Str, Bytes: borrowed from the source, which outlives the read
  std::string owned;           // String: a text whose escapes were decoded
  std::vector<Content> items;  // Seq: the elements; Map: key, value, key, value, ... in source order

  std::string_view text() const { return kind == Kind::String ? std::string_view(owned) : str; }
  std::size_t map_size() const { return items.size() / 2; }
};

}  // namespace qx::json
