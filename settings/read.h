#pragma once
// Reading connection settings. Three input forms share every rule and error text:
//  - stored JSON text (read_connection_config_json): read in one pass, straight into the records
//    when "type" comes first; "options" met first is buffered and read once the kind is known;
//  - a parsed JSON value from a page argument (deserialize_connection_config_value);
//  - any json::Source, for settings nested in other inputs (read<T>).
// Every failure throws qx::json::Error whose what() is the display text; nothing partly read remains.

#include <nlohmann/json.hpp>
#include <string_view>

#include "json/source.h"
#include "settings/config.h"

namespace qx::settings {

// Exact, case-sensitive kind name; also the former names "LibSQL" (Turso) and "Velobase" (Rqlite).
ConnectionKind connection_kind_from_str(std::string_view name);

// The whole text must be one envelope, {"type":…,"options":…} in either order or [kind, options],
// with nothing but whitespace after it. Errors end with " at line L column C".
ConnectionConfig read_connection_config_json(std::string_view text);

// The envelope from a parsed value (objects visited in ascending key order).
ConnectionConfig deserialize_connection_config_value(const nlohmann::json& value);

// The `db` argument of the SQL text commands: the name, or {"<name>": null}.
SqlDatabaseKind read_sql_database_kind_value(const nlohmann::json& value);

// Any record, sub-record, union or enumeration of config.h from the source's next value, by the same
// rules. read<OptProxy> is the reader of a "proxy" field (null gives no tunnel), as backup settings use it.
template <class T>
T read(json::Source& source);

}  // namespace qx::settings
