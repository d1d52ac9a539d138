/*
 * Cuts a URL by hand into scheme, authority and path, without validating any of them, and then
 * lets the host decide whether the path is percent-decoded.
 */
#include "shell/file_url.h"

#include <algorithm>
#include <cctype>

#include "shell/text.h"
#include "support/ascii.h"
#include "support/utf8.h"

namespace qx::shell {

std::string url_to_path_text(std::string_view url) {
  std::string_view rest = url;
  // A colon ends a scheme only when no "/", "?" or "#" comes before it, so "/a:b" keeps its colon.
  if (auto colon = rest.find(':');
      colon != std::string_view::npos && rest.substr(0, colon).find_first_of("/?#") == std::string_view::npos)
    rest.remove_prefix(colon + 1);
  std::string_view host;
  bool has_host = false;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    // A bracketed IPv6 host has colons of its own, so the port is cut only from other hosts.
    if (!authority.starts_with('[')) {
      if (auto port = authority.rfind(':'); port != std::string_view::npos)
        authority = authority.substr(0, port);
    }
    host = authority;
    has_host = !host.empty();
  }
  const std::string_view path = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
  const bool localhost = ascii_iequals(host, "localhost");
  if (path.starts_with('/') && (!has_host || localhost)) return qx::utf8_lossy(percent_decode(path));
  return std::string(path);
}

}  // namespace qx::shell
