/*
 * Finds a media type by a path's last extension in a table built from /etc/mime.types. The table
 * is read once, at the first lookup that needs it, so later edits of that file are not seen by a
 * running process.
 */
#include "kv/s3/media_types.h"

#include <fstream>
#include <sstream>
#include <unordered_map>

#include "support/ascii.h"
#include "support/utf8.h"

namespace qx::kv::s3 {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

std::unordered_map<std::string, std::string> load_table() {
  std::unordered_map<std::string, std::string> table;
  // A file that cannot be opened is no error: getline fails at once and the empty table sends
  // every lookup to the default.
  std::ifstream file("/etc/mime.types");
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string type, extension;
    if (!(words >> type)) continue;
    while (words >> extension) table.emplace(to_ascii_lower(extension), type);  // the first listing wins
  }
  return table;
}

const std::unordered_map<std::string, std::string>& table() {
  // Initialising a local static is thread-safe, so concurrent first callers wait for one load.
  static const auto loaded = load_table();
  return loaded;
}

}  // namespace

std::string media_type_of_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // ".." is tested by name because its last dot is at 1, past the leading-dot test. "a.tar.gz"
  // goes on with "gz", and "a." with an empty extension, which the table cannot hold.
  if (name == ".." || dot == std::string_view::npos || dot == 0) return std::string(kOctetStream);
  const std::string_view extension = name.substr(dot + 1);
  if (!is_valid_utf8(extension)) return std::string(kOctetStream);
  const auto it = table().find(to_ascii_lower(extension));
  return it == table().end() ? std::string(kOctetStream) : it->second;
}

}  // namespace qx::kv::s3
