#include "tds/error.h"

namespace qx::tds {

std::string format_server_message(const ServerMessage& m) {
  // A batch sent as text runs in no procedure: its name is then empty and left out.
  return "'" + m.message + "' on server " + m.server +
         (m.procedure.empty() ? std::string() : " executing " + m.procedure) + " on line " +
         std::to_string(m.line) + " (code: " + std::to_string(m.number) +
         ", state: " + std::to_string(m.state) + ", class: " + std::to_string(m.severity) + ")";
}

TdsError TdsError::server(ServerMessage message) {
  TdsError error(TdsErrorKind::Server, "Token error: " + format_server_message(message));
  error.message_ = std::move(message);
  return error;
}

}  // namespace qx::tds
