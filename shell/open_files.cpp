/*
 * Turns file paths into open database windows. open_files reads the saved connections once,
 * compares each path with the file that connection_file finds in a connection's settings, and
 * opens the first match. A path without a match is stored as a new connection, named and typed
 * from the path text alone, and then opened. A failure on one path becomes a line of error text
 * and the loop goes on with the next.
 */
#include "shell/open_files.h"

#include <array>

namespace qx::shell {

std::string connection_name_for(std::string_view path) {
  std::string_view last;
  bool any = false;
  std::size_t at = 0;
  // The bound is <= because at may equal the size after a trailing slash; with no slash left, at
  // becomes size + 1 and the loop ends. "/a/shop.db/" gives "", "a", "shop.db" and "", and the
  // empty parts are skipped.
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, end - at);
    if (!part.empty() && part != ".") {
      last = part;
      any = true;
    }
    at = end + 1;
  }
  // A path ending in ".." names no file, so its whole text serves as the name, as it does for "/".
  if (!any || last == "..") return std::string(path);
  return std::string(last);
}

std::string_view connection_kind_for(std::string_view path) {
  return path.ends_with(".duckdb") || path.ends_with(".ddb") ? "DuckDB" : "SQLite";
}

std::optional<std::string> connection_file(const ConnectionConfig& config) {
  if (!config.is_object()) return std::nullopt;
  const auto type = config.find("type");
  const auto options = config.find("options");
  if (type == config.end() || !type->is_string() || options == config.end() || !options->is_object())
    return std::nullopt;
  const auto path_of = [](const ConnectionConfig& object) -> std::optional<std::string> {
    const auto path = object.find("path");
    if (path == object.end() || !path->is_string()) return std::nullopt;
    return path->get<std::string>();
  };
  static constexpr std::array<std::string_view, 3> kFileKinds{"SQLite", "SQLCipher", "DuckDB"};
  const auto kind = type->get<std::string>();
  for (auto file_kind : kFileKinds)
    if (kind == file_kind) return path_of(*options);
  if (kind == "Turso") {
    // Only the two local database variants name a file; "remote" never matches.
    const auto database = options->find("database");
    if (database == options->end() || !database->is_object()) return std::nullopt;
    const auto variant = database->find("type");
    const auto fields = database->find("options");
    if (variant == database->end() || !variant->is_string() || fields == database->end() ||
        !fields->is_object())
      return std::nullopt;
    if (*variant == "libsql" || *variant == "turso") return path_of(*fields);
  }
  return std::nullopt;
}

bool open_files(LocalStore& store, const std::vector<std::string>& paths,
                const OpenDatabaseWindow& open_window, std::ostream& errors) {
  std::vector<ConnectionItem> candidates;
  try {
    candidates = store.list_connections();
  } catch (const std::exception&) {
    return false;  // nothing can be matched, so nothing is handled or reported
  }
  bool stored = false;
  for (const auto& path : paths) {
    const ConnectionItem* match = nullptr;
    for (const auto& candidate : candidates) {
      // A connection that names no file yields nullopt, which equals no path. Otherwise the texts
      // must be identical: "/a/./x.db" does not match "/a/x.db".
      if (connection_file(candidate.config) == path) {
        match = &candidate;
        break;
      }
    }
    if (match) {
      if (auto error = open_window(*match, false))
        errors << "Failed to open existing connection: " << *error << "\n";
      continue;
    }
    ConnectionItem item{{}, connection_name_for(path), ConnectionConfig::object()};
    item.config["type"] = std::string(connection_kind_for(path));
    item.config["options"] = ConnectionConfig{{"path", path}, {"readonly", false}};
    try {
      // The store chooses the cid, so the insert must come before the window is opened with this
      // item; a failed insert opens no window.
      item.cid = store.insert_connection(item.name, item.config);
    } catch (const std::exception& e) {
      errors << "Failed to create new connection: " << e.what() << "\n";
      continue;
    }
    // Set before the window is tried: the connection is saved even if its window then fails to
    // open.
    stored = true;
    if (auto error = open_window(item, true)) errors << "Failed to open new connection: " << *error << "\n";
  }
  return stored;
}

}  // namespace qx::shell
