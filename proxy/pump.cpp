#include "proxy/pump.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace qx::proxy {
namespace {

// The channel's largest data message: one read never gives more.
constexpr std::size_t kChunk = 32768;

}  // namespace

void pump_channel(SshLink& link, int local, int stop) {
  ssh_session session = link.session();
  ssh_channel channel = link.channel();
  ::fcntl(local, F_SETFL, ::fcntl(local, F_GETFL) | O_NONBLOCK);
  std::vector<std::uint8_t> to_local(kChunk);
  std::size_t pending = 0, written = 0;  // bytes of to_local still to go to `local`
  std::array<std::uint8_t, kChunk> from_local{};
  std::array<std::uint8_t, 4096> discard{};
  bool remote_eof = false, local_shut = false, local_eof = false;

  for (;;) {
    bool progress = false;
    // Channel to local: read only when the previous message is out, so a slow reader holds the window.
    if (pending == written && !remote_eof) {
      while (ssh_channel_read_nonblocking(channel, discard.data(), discard.size(), 1) > 0) {
      }
      int n = ssh_channel_read_nonblocking(channel, to_local.data(), kChunk, 0);
      if (n > 0) {
        pending = static_cast<std::size_t>(n);
        written = 0;
        progress = true;
      } else if (n == SSH_ERROR || ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel) ||
                 !ssh_is_connected(session)) {
        remote_eof = true;
        progress = true;
      }
    }
    if (written < pending) {
      ssize_t w = ::send(local, to_local.data() + written, pending - written, MSG_NOSIGNAL);
      if (w > 0) {
        written += static_cast<std::size_t>(w);
        progress = true;
      } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return;  // the local peer has gone
      }
    }
    if (remote_eof && written == pending && !local_shut) {
      ::shutdown(local, SHUT_WR);
      local_shut = true;
    }
    // Local to channel.
    if (!local_eof) {
      ssize_t r = ::recv(local, from_local.data(), from_local.size(), 0);
      if (r > 0) {
        if (remote_eof && ssh_channel_is_closed(channel)) return;
        if (ssh_channel_write(channel, from_local.data(), static_cast<std::uint32_t>(r)) != r) return;
        progress = true;
      } else if (r == 0) {
        local_eof = true;
        if (!ssh_channel_is_closed(channel)) ssh_channel_send_eof(channel);
        progress = true;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return;
      }
    }
    if (local_eof && local_shut) return;
    if (progress) continue;

    std::array<pollfd, 3> fds{};
    fds[0] = {stop, POLLIN, 0};
    nfds_t count = 1;
    short local_events = 0;
    if (written < pending) local_events |= POLLOUT;
    if (!local_eof) local_events |= POLLIN;
    fds[count++] = {local, local_events, 0};
    if (!remote_eof && pending == written) fds[count++] = {ssh_get_fd(session), POLLIN, 0};
    if (::poll(fds.data(), count, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    // The local peer closed its whole end (not just its writing half): the stream was released.
    if (local_eof && (fds[1].revents & (POLLHUP | POLLERR))) return;
  }
}

}  // namespace qx::proxy
