#include "shell/bridge_access.h"

#include "shell/config.h"

namespace qx::shell {
namespace {

// A URI of a page or asset of the scheme: the origin followed by a path.
bool on_our_pages(std::string_view uri) {
  return uri.starts_with(kOrigin) && uri.substr(kOrigin.size(), 1) == "/";
}

}  // namespace

bool bridge_accepts(const BridgeCaller& caller) {
  if (!caller.in_app_window || caller.method != "POST" || !caller.page || !on_our_pages(*caller.page))
    return false;
  if (caller.origin && *caller.origin != kOrigin) return false;
  if (!caller.referer) return true;
  std::string_view referer = *caller.referer;
  if (referer.starts_with("blob:")) referer.remove_prefix(5);
  return on_our_pages(referer);
}

}  // namespace qx::shell
