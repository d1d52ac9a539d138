#pragma once
// Who may call commands and emit page events over the application's scheme.
#include <optional>
#include <string_view>

namespace qx::shell {

// What the shell knows of a request to /__invoke/ or /__emit/.
struct BridgeCaller {
  std::string_view method;                  // the request's HTTP method
  bool in_app_window = false;               // the web view that sent it is one of the application's windows
  std::optional<std::string_view> page;     // the URI of that web view's main-frame page
  std::optional<std::string_view> origin;   // the request's Origin header, when it carries one
  std::optional<std::string_view> referer;  // the request's Referer header, when it carries one
};

// Only POST requests from a page of the scheme shown in one of the application's windows are accepted. A
// request carrying an Origin must come from the scheme's origin, and one carrying a Referer from a page of
// the scheme or a blob of it, which refuses a frame of another origin inside our page. WebKitGTK passes no
// Origin to scheme handlers, and a frame can send no Referer: what keeps foreign frames out of our pages is
// the content-security policy (frame-src 'none') and the navigation policy.
bool bridge_accepts(const BridgeCaller& caller);

}  // namespace qx::shell
