#pragma once
// The basic URL parser's state machine, shared by Url::parse and the setters (which start it in a
// given state, the "state override", and stop it early).

#include <optional>
#include <string_view>

#include "net/url.h"

namespace qx::net {

enum class UrlState {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Hostname,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

struct UrlOutcome {
  bool ok = true;
  std::optional<UrlErrorKind> error;  // why it failed, where the failure has a text of its own
};

class UrlParser {
 public:
  // Runs the state machine over `input`, which has already lost its tabs and newlines (and, without an
  // override, its leading and trailing C0 controls and spaces). With an override, `url` may be left
  // partly changed on failure: setters run it on a copy.
  static UrlOutcome run(std::string_view input, Url& url, const Url* base, std::optional<UrlState> override);
};

// Without ASCII tab, line feed and carriage return.
std::string without_tabs_and_newlines(std::string_view input);

}  // namespace qx::net
