/*
 * Finds which of three engine records the config holds and hands it to one template, which works
 * for each because they share host, port and proxy members. The port is checked first and the
 * record rewritten last, so a bad port or a failed tunnel start leaves host and port as they were.
 */
#include "backup/tunnel.h"

#include "backup/error.h"

namespace qx::backup {

std::optional<std::uint16_t> parse_backup_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so value cannot exceed 655359 and never wraps, however long the
    // text. "65536" ends here, while "00022" gives 22.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

namespace {

template <class R>
asio::awaitable<std::shared_ptr<proxy::SshTunnelStop>> open_for(R& record) {
  if (!record.proxy) co_return nullptr;
  const auto port = parse_backup_port(record.port);
  if (!port) throw BackupError(BackupErrorKind::Port, "Invalid port number");
  auto started = proxy::start_ssh_tunnel(record.host, record.proxy->ssh(), *port);
  proxy::SshTunnel tunnel = co_await std::move(started);
  record.host = tunnel.local.address().to_string();
  record.port = std::to_string(tunnel.local.port());
  co_return std::move(tunnel.stop);
}

}  // namespace

asio::awaitable<std::shared_ptr<proxy::SshTunnelStop>> open_backup_tunnel(BackupConfig& config) {
  if (auto* pg = std::get_if<PostgresBackupConfig>(&config.value)) co_return co_await open_for(*pg);
  if (auto* my = std::get_if<MySqlBackupConfig>(&config.value)) co_return co_await open_for(*my);
  if (auto* redis = std::get_if<RedisBackupConfig>(&config.value)) co_return co_await open_for(*redis);
  co_return nullptr;
}

}  // namespace qx::backup
