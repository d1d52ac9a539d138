/*
 * Tries the body as JSON without exceptions; text that fails, an empty body included, is copied as
 * raw bytes.
 */
#include "commands/call.h"

namespace qx::commands {

Payload payload_from_body(std::string_view body) {
  auto value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Bytes(body.begin(), body.end());
  return value;
}

}  // namespace qx::commands
