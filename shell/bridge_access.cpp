#include "shell/bridge_access.h"

#include "shell/config.h"

namespace qx::shell {

bool bridge_accepts(const BridgeCaller& caller) {
  if (!caller.in_app_window || caller.method != "POST" || !caller.page) return false;
  const std::string_view page = *caller.page;
  if (!page.starts_with(kOrigin) || page.substr(kOrigin.size(), 1) != "/") return false;
  return !caller.origin || *caller.origin == kOrigin;
}

}  // namespace qx::shell
