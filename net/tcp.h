#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/stream.h"

namespace qx::net {

// "host:port", or "[host]:port" for an IPv6 literal not yet in brackets.
std::string address_text(std::string_view host, std::uint16_t port);

// `host` without the brackets around an IPv6 literal, as the resolver and TLS name checks want it.
inline std::string_view strip_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

class TcpStream final : public Stream {
 public:
  explicit TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> into) override;
  asio::awaitable<std::size_t> write_some(std::span<const std::uint8_t> bytes) override;
  void close() noexcept override;
  asio::any_io_executor executor() override { return socket_.get_executor(); }

  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
};

// Resolves host (brackets around an IPv6 literal allowed) and connects to each address in turn until one
// accepts; the last failure is thrown when none does. TCP_NODELAY is set: our clients send one small
// request and then wait for the answer.
asio::awaitable<std::unique_ptr<TcpStream>> tcp_connect(std::string_view host, std::uint16_t port);

}  // namespace qx::net
