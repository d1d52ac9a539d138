/*
 * Turns text, a parsed value or another source into settings through one template,
 * json::read_value, so the entry points differ in the source they build and not in the rules.
 * Errors from text are stamped with their position on the way out.
 */
#include "settings/read.h"

#include "json/text_source.h"
#include "json/tree_source.h"
#include "settings/describe.h"
#include "settings/instantiate.h"

namespace qx::settings {

ConnectionConfig read_connection_config_json(std::string_view text) {
  json::TextSource source(text);
  try {
    ConnectionConfig config = json::read_value<ConnectionConfig>(source);
    // Comes after the read because a complete envelope may still be followed by other characters.
    source.finish();
    return config;
  } catch (json::Error& e) {
    throw source.stamp(std::move(e));
  }
}

ConnectionConfig deserialize_connection_config_value(const nlohmann::json& value) {
  json::TreeSource source(json::Form::Parsed, value);
  return json::read_value<ConnectionConfig>(source);
}

SqlDatabaseKind read_sql_database_kind_value(const nlohmann::json& value) {
  json::TreeSource source(json::Form::Parsed, value);
  return json::read_value<SqlDatabaseKind>(source);
}

template <class T>
T read(json::Source& source) {
  return json::read_value<T>(source);
}

#define QX_INSTANTIATE_READ(T) template T read<T>(json::Source&);
QX_SETTINGS_TYPES(QX_INSTANTIATE_READ)

}  // namespace qx::settings
