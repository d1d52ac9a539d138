#pragma once
// The command line of the S3 and Workers KV consoles: search, get, set and delete. Parsing touches no store.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kv/values.h"

namespace re2 {
class RE2;
}

namespace qx::kv {

struct SearchCommand {
  std::string prefix;
  std::shared_ptr<const re2::RE2> pattern;  // null: every key; else kept when it matches anywhere in a key
};
struct GetCommand {
  std::string key;
};
struct SetCommand {
  std::string key;
  InputValue value;  // the text ("string"), or the path of a local file ("path", `~` expanded)
};
struct DeleteCommand {
  std::string key;
};

using KvCommand = std::variant<SearchCommand, GetCommand, SetCommand, DeleteCommand>;

// Splits the line by shell rules and reads its verb (any letter case) and arguments; throws KvCommandError.
KvCommand parse_kv_command(std::string_view line);

// The texts of a page's keys that the pattern (when any) matches, then "..." when the page has a next cursor.
std::vector<std::string> filter_search_keys(const KeysPage& page, const re2::RE2* pattern);

// Full Unicode lower and upper casing of a word (the casing of verbs).
std::string unicode_lower(std::string_view word);
std::string unicode_upper(std::string_view word);

}  // namespace qx::kv
