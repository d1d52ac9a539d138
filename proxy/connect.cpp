#include "proxy/connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "net/tcp.h"
#include "proxy/agent.h"
#include "proxy/error.h"
#include "proxy/keys.h"
#include "proxy/known_hosts.h"

namespace qx::proxy {
namespace {

constexpr const char* kKex =
    "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group14-sha256";
// Host signatures with SHA-1 (ssh-rsa) are refused, as OpenSSH refuses them by default: a server whose
// only RSA signature is SHA-1 fails the key exchange. Our own key may still sign that way for old servers.
constexpr const char* kHostKeys =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256";
constexpr const char* kPublicKeyTypes =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-"
    "rsa";
// The TCP connect, and then each blocking step of the handshake, authentication and channel open, gives up
// after this.
constexpr int kConnectTimeoutSeconds = 30;
constexpr const char* kCiphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
constexpr const char* kMacs =
    "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256,"
    "hmac-sha1-etm@openssh.com,hmac-sha1";

[[noreturn]] void throw_cancelled() {
  throw ProxyError::io("Operation canceled");
}

std::string errno_text(int error) {
  return std::strerror(error);
}

// Resolves with the system resolver and connects to each address in turn; the last failure is the error.
int tcp_connect(const std::string& name, std::uint16_t port, ConnectCancel& cancel) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc == EAI_NONAME || rc == EAI_NODATA || (rc == 0 && !found)) {
    if (found) ::freeaddrinfo(found);
    throw ProxyError::ssh("could not resolve to any address");
  }
  if (rc != 0) throw ProxyError::ssh(rc == EAI_SYSTEM ? errno_text(errno) : ::gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);

  int last = ECONNREFUSED;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (cancel.cancelled()) throw_cancelled();
    int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      last = errno;
      continue;
    }
    int err = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {cancel.wake_fd(), POLLIN, 0}};
        int ready;
        while ((ready = ::poll(fds, 2, kConnectTimeoutSeconds * 1000)) < 0 && errno == EINTR) {
        }
        if (fds[1].revents) {
          ::close(fd);
          throw_cancelled();
        }
        if (ready == 0) {
          ::close(fd);
          last = ETIMEDOUT;
          continue;
        }
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
    if (err != 0) {
      last = err;
      ::close(fd);
      continue;
    }
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
  }
  throw ProxyError::ssh(errno_text(last));
}

std::string session_error(ssh_session s) {
  const char* text = ssh_get_error(s);
  return text && *text ? text : "unknown SSH error";
}

// libssh reports a refused channel as "Channel opening failure: channel N error (CODE) TEXT".
std::string channel_failure(const std::string& text) {
  auto at = text.find("error (");
  if (text.find("Channel opening failure") == std::string::npos || at == std::string::npos) return text;
  int code = std::atoi(text.c_str() + at + 7);
  const char* reason = "Unknown";
  switch (code) {
    case 1:
      reason = "AdministrativelyProhibited";
      break;
    case 2:
      reason = "ConnectFailed";
      break;
    case 3:
      reason = "UnknownChannelType";
      break;
    case 4:
      reason = "ResourceShortage";
      break;
  }
  return std::string("Failed to open channel (") + reason + ")";
}

// libssh reports a failed negotiation as "... no match for method server host key algo: server [LIST],
// client [...]". A server whose list holds only SHA-1 signatures (ssh-rsa, ssh-dss and their certificates)
// is told apart: its administrator has to enable rsa-sha2-256/512 or another key type.
std::string handshake_failure(const std::string& text) {
  constexpr std::string_view marker = "no match for method server host key algo: server [";
  auto at = text.find(marker);
  auto end = at == std::string::npos ? at : text.find(']', at + marker.size());
  if (end == std::string::npos) return text;
  std::string_view offered = std::string_view(text).substr(at + marker.size(), end - at - marker.size());
  std::string_view rest = offered;
  while (!rest.empty()) {
    std::string_view name = rest.substr(0, rest.find(','));
    if (!name.starts_with("ssh-rsa") && !name.starts_with("ssh-dss")) return text;
    rest.remove_prefix(std::min(rest.size(), name.size() + 1));
  }
  if (offered.empty()) return text;
  return "the server signs its host key only with SHA-1 (" + std::string(offered) +
         "), which is refused as unsafe";
}

void set(ssh_session s, ssh_options_e option, const void* value) {
  if (ssh_options_set(s, option, value) != SSH_OK) throw ProxyError::ssh(session_error(s));
}

void configure(ssh_session s, const settings::SshProxyConfig& config, const std::string& host,
               std::uint16_t port, int fd) {
  int no = 0;
  set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);  // no ssh config files are read
  set(s, SSH_OPTIONS_HOST, host.c_str());
  unsigned int p = port;
  set(s, SSH_OPTIONS_PORT, &p);
  set(s, SSH_OPTIONS_USER, config.user.c_str());
  set(s, SSH_OPTIONS_KEY_EXCHANGE, kKex);
  set(s, SSH_OPTIONS_HOSTKEYS, kHostKeys);
  set(s, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, kPublicKeyTypes);
  long timeout = kConnectTimeoutSeconds;
  set(s, SSH_OPTIONS_TIMEOUT, &timeout);
  set(s, SSH_OPTIONS_CIPHERS_C_S, kCiphers);
  set(s, SSH_OPTIONS_CIPHERS_S_C, kCiphers);
  set(s, SSH_OPTIONS_HMAC_C_S, kMacs);
  set(s, SSH_OPTIONS_HMAC_S_C, kMacs);
  std::uint64_t rekey_bytes = 1ull << 30;
  set(s, SSH_OPTIONS_REKEY_DATA, &rekey_bytes);
  std::uint32_t rekey_seconds = 3600;
  set(s, SSH_OPTIONS_REKEY_TIME, &rekey_seconds);
  socket_t sock = fd;
  set(s, SSH_OPTIONS_FD, &sock);
}

int authenticate(ssh_session s, const settings::SshAuth& auth) {
  if (const auto* p = std::get_if<settings::SshAuth::Password>(&auth.value)) {
    int rc = ssh_userauth_password(s, nullptr, p->password.c_str());
    if (rc == SSH_AUTH_ERROR) throw ProxyError::ssh(session_error(s));
    return rc;
  }
  if (const auto* k = std::get_if<settings::SshAuth::Key>(&auth.value)) {
    SshKey key;
    try {
      key = decode_private_key(k->key, k->password);  // only now, after the handshake
    } catch (const KeyError& e) {
      throw ProxyError::keys(e.what());
    }
    int rc = ssh_userauth_publickey(s, nullptr, key.get());
    if (rc == SSH_AUTH_ERROR) throw ProxyError::ssh(session_error(s));
    return rc;
  }
  const auto& a = std::get<settings::SshAuth::Agent>(auth.value);
  std::string socket_path = agent_socket(a.agent_endpoint);  // throws SshKeys
  set(s, SSH_OPTIONS_IDENTITY_AGENT, socket_path.c_str());
  int rc = ssh_userauth_agent(s, nullptr);
  if (rc == SSH_AUTH_ERROR) throw ProxyError::agent(session_error(s));
  return rc;
}

}  // namespace

ConnectCancel::ConnectCancel() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ConnectCancel::~ConnectCancel() {
  if (wake_ >= 0) ::close(wake_);
}

void ConnectCancel::cancel() noexcept {
  std::lock_guard guard(mutex_);
  if (cancelled_) return;
  cancelled_ = true;
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

bool ConnectCancel::cancelled() const noexcept {
  std::lock_guard guard(mutex_);
  return cancelled_;
}

void ConnectCancel::attach(int socket) noexcept {
  std::lock_guard guard(mutex_);
  socket_ = socket;
  if (cancelled_) ::shutdown(socket_, SHUT_RDWR);
}

void ConnectCancel::detach() noexcept {
  std::lock_guard guard(mutex_);
  socket_ = -1;
}

SshLink::SshLink(SshLink&& other) noexcept : session_(other.session_), channel_(other.channel_) {
  other.session_ = nullptr;
  other.channel_ = nullptr;
}

SshLink& SshLink::operator=(SshLink&& other) noexcept {
  if (this != &other) {
    reset();
    session_ = std::exchange(other.session_, nullptr);
    channel_ = std::exchange(other.channel_, nullptr);
  }
  return *this;
}

SshLink::~SshLink() {
  reset();
}

void SshLink::reset() noexcept {
  if (channel_) ssh_channel_free(channel_);
  if (session_) {
    // libssh closes the socket we gave it only after a failure (it then holds none). ssh_disconnect sends
    // the goodbye but leaves a socket set through SSH_OPTIONS_FD open and forgets it: closing it is ours, or
    // the server keeps the session until this process exits.
    socket_t fd = ssh_get_fd(session_);
    ssh_disconnect(session_);
    ssh_free(session_);
    if (fd != SSH_INVALID_SOCKET) ::close(fd);
  }
  channel_ = nullptr;
  session_ = nullptr;
}

SshLink ssh_connect(const settings::SshProxyConfig& config, const SshTarget& target, ConnectCancel& cancel) {
  std::uint16_t port = config.port.value_or(22);
  // One spelling of the host for the socket, libssh and the known_hosts lines: an IPv6 literal bare, which
  // the known_hosts name then brackets once with a port ("[::1]:2222"), as libssh writes the line.
  const std::string host(net::strip_brackets(config.host));
  int fd = tcp_connect(host, port, cancel);
  ssh_session s = ssh_new();
  if (!s) {
    ::close(fd);
    throw ProxyError::ssh("out of memory");
  }
  // From here the link closes the socket (SshLink::reset).
  SshLink link(s, nullptr);
  struct Detach {
    ConnectCancel& c;
    ~Detach() { c.detach(); }
  } detach{cancel};
  try {
    configure(s, config, host, port, fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  cancel.attach(fd);
  auto fail = [&](ProxyError error) -> ProxyError {
    if (cancel.cancelled()) throw_cancelled();
    return error;
  };

  if (ssh_connect(s) != SSH_OK) throw fail(ProxyError::ssh(handshake_failure(session_error(s))));
  check_host_key(s, host, port, known_hosts_files());

  int outcome = authenticate(s, config.auth);
  if (cancel.cancelled()) throw_cancelled();
  if (outcome != SSH_AUTH_SUCCESS) throw ProxyError::authenticate_fail();

  ssh_channel channel = ssh_channel_new(s);
  if (!channel) throw fail(ProxyError::ssh(session_error(s)));
  link.adopt(channel);
  // An IPv6 literal goes to the server bare: it resolves "::1", not "[::1]".
  std::string target_host(net::strip_brackets(target.host));
  if (ssh_channel_open_forward(channel, target_host.c_str(), target.port, target.origin.c_str(),
                               target.origin_port) != SSH_OK)
    throw fail(ProxyError::ssh(channel_failure(session_error(s))));
  return link;
}

}  // namespace qx::proxy
