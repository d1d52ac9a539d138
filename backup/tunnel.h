#pragma once
// The SSH tunnel of a PostgreSQL, MySQL or Redis backup: the tool is pointed at the tunnel's local end.

#include <asio.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "backup/config.h"
#include "proxy/tunnel.h"

namespace qx::backup {

// An optional "+" and decimal digits up to 65535; anything else is none.
std::optional<std::uint16_t> parse_backup_port(std::string_view text);

// When the record has a proxy: starts the tunnel to its host and port and rewrites them to 127.0.0.1
// and the tunnel's port. Answers the stop handle (the tunnel lives as long as it does), or none without
// a proxy. Throws BackupError "Invalid port number" before any connection, or the tunnel's ProxyError.
asio::awaitable<std::shared_ptr<proxy::SshTunnelStop>> open_backup_tunnel(BackupConfig& config);

}  // namespace qx::backup
