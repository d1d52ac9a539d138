#pragma once
// The local forwarding listener, for clients that can only be given a TCP address. Every connection accepted
// on 127.0.0.1 gets its own SSH connection and channel to the target. Any local user can connect to the
// listener while it lives, as with a port forwarded by an ssh client: it is as open as the target server is.

#include <asio.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "settings/config.h"

namespace qx::proxy {

// Releasing the last copy (or calling stop()) closes the listener; connections forwarded earlier go on.
class SshTunnelStop {
 public:
  struct Loop;
  explicit SshTunnelStop(std::shared_ptr<Loop> loop) : loop_(std::move(loop)) {}
  ~SshTunnelStop() { stop(); }
  SshTunnelStop(const SshTunnelStop&) = delete;
  SshTunnelStop& operator=(const SshTunnelStop&) = delete;
  void stop() noexcept;

 private:
  std::shared_ptr<Loop> loop_;
};

struct SshTunnel {
  asio::ip::tcp::endpoint local;  // 127.0.0.1 and the port the system chose
  std::shared_ptr<SshTunnelStop> stop;
};

// Connects once to check the settings (the channel is closed again at once), then listens. Throws ProxyError:
// the pre-check's failure unchanged, IO for a bind failure.
asio::awaitable<SshTunnel> start_ssh_tunnel(std::string target_host, settings::SshProxyConfig config,
                                            std::uint16_t target_port);

}  // namespace qx::proxy
