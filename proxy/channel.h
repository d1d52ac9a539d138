#pragma once
// Direct channels used as sockets. Each SSH connection gets a thread of its own, which connects (blocking
// calls, never on an io thread), then pumps the channel to one end of a socketpair; the other end is what
// callers receive: a plain descriptor (the HTTP clients' connector), a net::Stream (the protocol clients) or,
// in the forwarder, an accepted TCP connection takes its place. Closing the descriptor ends the SSH
// connection.

#include <asio.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "net/opener.h"
#include "net/stream.h"
#include "proxy/connect.h"
#include "settings/config.h"

namespace qx::proxy {

// done(nullptr, fd) with a connected stream socket the caller now owns, or done(error, -1) with a ProxyError
// (or, for the URL form, a std::runtime_error with a plain text). Called once, on the connection's thread.
using ChannelDone = std::function<void(std::exception_ptr, int)>;

// Starts the connection thread; the returned handle ends a connect in progress (done then gets an error).
std::shared_ptr<ConnectCancel> open_ssh_channel_fd(settings::SshProxyConfig config, SshTarget target,
                                                   ChannelDone done);
// Same, with the channel carried to `local` (taken over, closed at the end) instead of a new socketpair;
// done(nullptr, -1) once the channel is open.
std::shared_ptr<ConnectCancel> forward_ssh_channel(settings::SshProxyConfig config, SshTarget target,
                                                   int local, ChannelDone done);

// Awaitable form: never blocks the awaiting thread; cancelling the awaiting task ends the connect at once.
// Throws ProxyError.
asio::awaitable<int> open_ssh_channel_fd(settings::SshProxyConfig config, SshTarget target);

// open_ssh_channel: the channel to host:port as a stream, originator 127.0.0.1 port 0. Throws ProxyError.
asio::awaitable<net::StreamPtr> open_ssh_channel(settings::SshProxyConfig config, std::string host,
                                                 std::uint16_t port);

// The target of an HTTP request URL: the authority's host (brackets kept, user information dropped) and its
// port, else 443 for https and 80 for http. Throws std::runtime_error "no host in URL" or "scheme is unknown
// and port is empty".
SshTarget ssh_target_for_url(const std::string& url);
// open_ssh_channel_for_url as the HTTP clients' connector wants it: a loopback TCP socket connected without
// blocking (libcurl connects even a socket it is handed, which only such a socket accepts), the channel
// pumped to its other end.
std::shared_ptr<ConnectCancel> open_ssh_channel_fd_for_url(settings::ProxyConfig config,
                                                           const std::string& url, ChannelDone done);
asio::awaitable<int> open_ssh_channel_fd_for_url(settings::ProxyConfig config, std::string url);

// The seam the PostgreSQL client opens its stream through.
std::shared_ptr<net::StreamOpener> ssh_stream_opener(settings::SshProxyConfig config);

}  // namespace qx::proxy
