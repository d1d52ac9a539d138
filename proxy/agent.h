#pragma once

#include <optional>
#include <string>

namespace qx::proxy {

// The agent's socket path: `endpoint` unchanged when given, else SSH_AUTH_SOCK. The socket is connected to
// once here so that a missing or dead agent is reported with its own text (ProxyError SshKeys).
std::string agent_socket(const std::optional<std::string>& endpoint);

}  // namespace qx::proxy
