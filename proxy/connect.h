#pragma once
// ssh_connect: one TCP connection, one SSH session, one authentication and one direct-tcpip channel. These
// calls block; they run on the thread that will own the session (channel.h), never on an io thread.

#include <libssh/libssh.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "settings/config.h"

namespace qx::proxy {

struct SshTarget {
  std::string host;  // resolved by the SSH server, never here
  std::uint16_t port = 0;
  std::string origin = "127.0.0.1";  // the originator reported in the channel request
  std::uint16_t origin_port = 0;
};

// Ends a connect in progress at once: the TCP connect is waited for with poll and libssh runs on a socket
// we own, which cancel() shuts down. Safe from any thread.
class ConnectCancel {
 public:
  ConnectCancel();
  ~ConnectCancel();
  ConnectCancel(const ConnectCancel&) = delete;
  ConnectCancel& operator=(const ConnectCancel&) = delete;

  void cancel() noexcept;
  bool cancelled() const noexcept;

  // Used by the connect: the socket to shut down, and the descriptor poll watches.
  void attach(int socket) noexcept;
  void detach() noexcept;
  int wake_fd() const noexcept { return wake_; }

 private:
  mutable std::mutex mutex_;
  int socket_ = -1;
  int wake_ = -1;
  bool cancelled_ = false;
};

// The session and its one open channel; freeing it ends the SSH connection.
class SshLink {
 public:
  SshLink() = default;
  SshLink(ssh_session session, ssh_channel channel) : session_(session), channel_(channel) {}
  SshLink(SshLink&& other) noexcept;
  SshLink& operator=(SshLink&& other) noexcept;
  ~SshLink();

  void adopt(ssh_channel channel) { channel_ = channel; }
  ssh_session session() const { return session_; }
  ssh_channel channel() const { return channel_; }

 private:
  void reset() noexcept;
  ssh_session session_ = nullptr;
  ssh_channel channel_ = nullptr;
};

// Throws ProxyError with the texts users see; a cancelled call throws ProxyError Io "Operation canceled".
SshLink ssh_connect(const settings::SshProxyConfig& config, const SshTarget& target, ConnectCancel& cancel);

}  // namespace qx::proxy
