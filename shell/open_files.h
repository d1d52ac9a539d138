#pragma once
// Database files handed to the application: each path opens the saved connection whose file it names,
// or first becomes a new saved SQLite or DuckDB connection.
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/local_store.h"

namespace qx::shell {

// The file name of a path text ("/a/shop.db/" gives "shop.db"), or the whole text when none exists.
std::string connection_name_for(std::string_view path);
// "DuckDB" for paths ending ".duckdb" or ".ddb" (case-sensitive), else "SQLite".
std::string_view connection_kind_for(std::string_view path);
// The local file a saved connection's settings name, when its kind names one.
std::optional<std::string> connection_file(const ConnectionConfig& config);

// Opens one database window; answers an error text on failure.
using OpenDatabaseWindow =
    std::function<std::optional<std::string>(const ConnectionItem& item, bool reopen_if_exists)>;

// Handles every path in order; failures are one line each on `errors`. Answers whether a new saved
// connection was stored (the caller then announces "refresh-connections").
bool open_files(LocalStore& store, const std::vector<std::string>& paths,
                const OpenDatabaseWindow& open_window, std::ostream& errors);

}  // namespace qx::shell
