#include "proxy/tunnel.h"

#include <unistd.h>

#include <chrono>

#include "proxy/channel.h"
#include "proxy/error.h"

namespace qx::proxy {

struct SshTunnelStop::Loop {
  explicit Loop(asio::any_io_executor executor) : strand(asio::make_strand(executor)), acceptor(strand) {}
  asio::strand<asio::any_io_executor> strand;
  asio::ip::tcp::acceptor acceptor;  // used on the strand only
  std::string target_host;
  settings::SshProxyConfig config;
  std::uint16_t target_port = 0;
};

void SshTunnelStop::stop() noexcept {
  if (!loop_) return;
  auto loop = std::move(loop_);
  asio::post(loop->strand, [loop] {
    asio::error_code ignored;
    loop->acceptor.close(ignored);
  });
}

namespace {

using Loop = SshTunnelStop::Loop;

void forward(const Loop& loop, asio::ip::tcp::socket socket) {
  asio::error_code error;
  auto peer = socket.remote_endpoint(error);
  if (error) return;
  int fd = socket.release(error);
  if (error) return;
  SshTarget target{loop.target_host, loop.target_port, peer.address().to_string(), peer.port()};
  // On failure the connection's thread closes the local connection without data.
  forward_ssh_channel(loop.config, std::move(target), fd, [](std::exception_ptr, int) {});
}

asio::awaitable<void> accept_loop(std::shared_ptr<Loop> loop) {
  for (;;) {
    asio::error_code error;
    asio::ip::tcp::socket socket =
        co_await loop->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (!loop->acceptor.is_open()) co_return;
    if (error) {
      // A lasting failure (no descriptors left) must not spin.
      asio::steady_timer pause(loop->strand, std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
      continue;
    }
    forward(*loop, std::move(socket));
  }
}

}  // namespace

asio::awaitable<SshTunnel> start_ssh_tunnel(std::string target_host, settings::SshProxyConfig config,
                                            std::uint16_t target_port) {
  {
    auto check = open_ssh_channel_fd(config, SshTarget{target_host, target_port});
    int fd = co_await std::move(check);
    ::close(fd);
  }
  auto executor = co_await asio::this_coro::executor;
  auto loop = std::make_shared<Loop>(executor);
  loop->target_host = std::move(target_host);
  loop->config = std::move(config);
  loop->target_port = target_port;
  asio::error_code error;
  auto& acceptor = loop->acceptor;
  asio::ip::tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(where.protocol(), error);
  if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(where, error);
  if (!error) acceptor.listen(1024, error);
  SshTunnel tunnel;
  if (!error) tunnel.local = acceptor.local_endpoint(error);
  if (error) throw ProxyError::io(error.message());
  asio::co_spawn(loop->strand, accept_loop(loop), asio::detached);
  tunnel.stop = std::make_shared<SshTunnelStop>(std::move(loop));
  co_return tunnel;
}

}  // namespace qx::proxy
