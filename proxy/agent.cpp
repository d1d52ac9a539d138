/*
 * Settles on a path, then makes a trial connection that is closed at once and carries no data.
 * Each failure is thrown as a ProxyError, and the path is returned only after the connect
 * succeeded.
 */
#include "proxy/agent.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "proxy/error.h"

namespace qx::proxy {

std::string agent_socket(const std::optional<std::string>& endpoint) {
  std::string path;
  if (endpoint) {
    path = *endpoint;
  } else {
    const char* env = std::getenv("SSH_AUTH_SOCK");
    if (!env) throw ProxyError::keys("Environment variable `SSH_AUTH_SOCK` not found");
    path = env;
    struct stat st {};
    // Only a missing path gets this text; any other stat() failure is left for connect() to
    // report.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
      throw ProxyError::keys(
          "Unable to connect to ssh-agent. The environment variable `SSH_AUTH_SOCK` was set, but it points "
          "to a "
          "nonexistent file or directory.");
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that exactly fills sun_path is refused too, since the copy below includes the
  // terminating NUL.
  if (path.size() >= sizeof address.sun_path) throw ProxyError::keys(std::strerror(ENAMETOOLONG));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw ProxyError::keys(std::strerror(errno));
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Saved first because close() may overwrite errno.
  int error = errno;
  ::close(fd);
  if (rc != 0) throw ProxyError::keys(std::strerror(error));
  return path;
}

}  // namespace qx::proxy
