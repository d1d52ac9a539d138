/*
 * Parses one JSON value into a content tree, then copies that tree recursively into an
 * nlohmann::json.
 */
#include "httpsql/json_value.h"

#include "json/text_source.h"

namespace qx::httpsql {
namespace {

nlohmann::json to_json(const json::Content& c) {
  using K = json::Content::Kind;
  switch (c.kind) {
    case K::Unit:
      return nullptr;
    case K::Bool:
      return c.b;
    case K::U64:
      return c.u;
    case K::I64:
      return c.i;
    case K::F64:
      return c.f;
    case K::Str:
    case K::String:
    case K::Bytes:
      return std::string(c.text());
    case K::Seq: {
      auto out = nlohmann::json::array();
      for (const auto& item : c.items) out.push_back(to_json(item));
      return out;
    }
    case K::Map: {
      auto out = nlohmann::json::object();
      // Keys and values alternate in items, hence the step of 2; assignment lets a repeated key
      // keep its later value, so a, 1, a, 2 gives {"a":2}.
      for (std::size_t i = 0; i + 1 < c.items.size(); i += 2)
        out[std::string(c.items[i].text())] = to_json(c.items[i + 1]);
      return out;
    }
  }
  return nullptr;
}

}  // namespace

nlohmann::json read_json_value(json::Source& s) {
  // The cast is unchecked, so s must be a json::TextSource, as the one read_reply_body passes is.
  return to_json(static_cast<json::TextSource&>(s).parse_content());
}

}  // namespace qx::httpsql
