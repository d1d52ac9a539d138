/*
 * Reads a saved connection from JSON and turns one into a line of script for the page. Reading
 * goes through a record description, writing through store::write_connection_item, whose text is
 * then escaped into a single-quoted literal.
 */
#include "commands/connection_item.h"

#include "commands/error.h"
#include "json/record.h"
#include "json/tree_source.h"
#include "settings/read.h"

namespace qx::commands {
namespace {

using Item = store::ConnectionItemResult;

const json::RecordDesc<Item>& item_desc() {
  using F = json::Fields<Item>;
  // Built on the first call and shared afterwards. The config writer does nothing because this
  // description serves reading only.
  static const json::RecordDesc<Item> desc{
      "struct ConnectionItemResult",
      "struct ConnectionItemResult with 3 elements",
      {F::required<&Item::cid>("cid"),
       F::required<&Item::name>("name"),
       {"config", json::Presence::Required,
        [](json::Source& s, Item& item) { item.config = settings::read<settings::ConnectionConfig>(s); },
        [](json::Writer&, const Item&) {}}}};
  return desc;
}

}  // namespace

store::ConnectionItemResult read_connection_item(const nlohmann::json& value) {
  json::TreeSource source(json::Form::Parsed, value);
  return json::read_record(source, item_desc());
}

std::string connection_script_for(std::string_view json_text) {
  std::string script = "window.__CONNECTION = '";
  for (char c : json_text) {
    // A line break written in JSON as \n becomes \\n, which the script literal turns back into \n;
    // a bare quote, as in it's, would end the literal early.
    if (c == '\\' || c == '\'') script += '\\';
    script += c;
  }
  script += "';";
  return script;
}

std::string connection_init_script(const store::ConnectionItemResult& item) {
  std::string text;
  try {
    text = store::write_connection_item(item);
  } catch (const std::exception& e) {
    throw CommandError::failed(std::string(kSerializeConnectionFailed) + e.what());
  }
  return connection_script_for(text);
}

}  // namespace qx::commands
