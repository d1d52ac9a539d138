#pragma once
// Who may call commands and emit page events over the application's scheme.
#include <optional>
#include <string_view>

namespace qx::shell {

// What the shell knows of a request to /__invoke/ or /__emit/.
struct BridgeCaller {
  std::string_view method;                 // the request's HTTP method
  bool in_app_window = false;              // the web view that sent it is one of the application's windows
  std::optional<std::string_view> page;    // the URI of that web view's main-frame page
  std::optional<std::string_view> origin;  // the request's Origin header, when it carries one
};

// Only POST requests from a page of the scheme shown in one of the application's windows are accepted; a
// request carrying an Origin must come from the scheme's origin too, which refuses any frame of another
// origin inside such a page.
bool bridge_accepts(const BridgeCaller& caller);

}  // namespace qx::shell
