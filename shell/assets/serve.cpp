/*
 * Turns a request path into a response from the asset table. The path is cleaned and decoded, then
 * tried as a file, a page name and a folder, with the root index.html as the last resort.
 */
#include "shell/assets/serve.h"

#include <array>
#include <utility>

#include "shell/text.h"
#include "support/utf8.h"

namespace qx::shell {

std::string_view mime_for_key(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kinds{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".woff2", "application/font-woff"},
      {".ttf", "application/font-sfnt"},
      {".png", "image/png"},
      {".wasm", "application/wasm"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
  }};
  for (const auto& [ext, mime] : kinds)
    if (key.ends_with(ext)) return mime;
  return "application/octet-stream";
}

AssetResponse serve_asset(const AssetTable& table, std::string_view path) {
  // Cutting comes before decoding, so an encoded "%3F" stays part of the name instead of starting
  // a query.
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string name = qx::utf8_lossy(percent_decode(path));
  if (name.empty()) {
    name = "index.html";
  } else if (name.front() == '/') {
    name.erase(0, 1);
  }
  // "/settings/?tab=1" has become "settings" by now and tries "/settings", "/settings.html",
  // "/settings/index.html" and "/index.html". An unknown path therefore gets the index page with
  // status 200, and the MIME type follows the key that matched.
  const std::array<std::string, 4> tries{"/" + name, "/" + name + ".html", "/" + name + "/index.html",
                                         "/index.html"};
  for (const auto& key : tries) {
    const AssetEntry* entry = table.find(key);
    if (!entry) continue;
    if (auto bytes = brotli_decode(entry->data))
      return {200, std::string(mime_for_key(key)), std::move(*bytes)};
    // A stream that fails to decode counts as absent, and the next candidate is tried.
  }
  // Reached only when index.html itself is absent or fails to decode.
  std::string text = "asset not found: " + name;
  return {500, "text/plain", {text.begin(), text.end()}};
}

}  // namespace qx::shell
