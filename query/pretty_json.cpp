/*
 * Turns JSON into indented text; dump's default handler would throw on invalid UTF-8.
 */
#include "query/pretty_json.h"

namespace qx::query {

std::string pretty_json(nlohmann::json value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qx::query
