#pragma once
// Any JSON value of a reply, read through the strict text reader (its depth limit applies) into a tree for
// the values a client keeps or shows whole: nested cells, a server's session object.

#include <nlohmann/json.hpp>

#include "json/source.h"

namespace qx::httpsql {

// The next value of `s`, which must be a json::TextSource. An object keeps one member per key, the later one
// where a key repeats, in ascending key order.
nlohmann::json read_json_value(json::Source& s);

}  // namespace qx::httpsql
