#pragma once

#include "proxy/connect.h"

namespace qx::proxy {

// Carries bytes both ways between the link's channel and the stream socket `local` (a socketpair end or
// an accepted TCP connection) until both directions have ended, the SSH connection is lost, or the local
// peer has gone, or `stop` (an eventfd) becomes readable. Extended data is dropped; the local end of input
// becomes the channel's end of file and the channel's end of file a shutdown(SHUT_WR) of `local`. Blocks;
// does not close `local`.
void pump_channel(SshLink& link, int local, int stop);

}  // namespace qx::proxy
