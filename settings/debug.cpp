#include "json/error.h"
#include "settings/config.h"

namespace qx::settings {

namespace {
std::string quoted(std::string_view v) {
  return json::describe_string(v).substr(7);
}  // drops "string "
}  // namespace

// The token authorises every call to the account; diagnostics must not carry it.
std::string debug_string(const CloudflareKvConfig& c) {
  return "CloudflareKvConfig { account_id: " + quoted(c.account_id) +
         ", api_token: \"<redacted>\", default_namespace: " + quoted(c.default_namespace) +
         ", readonly: " + (c.readonly ? "true" : "false") + " }";
}

}  // namespace qx::settings
