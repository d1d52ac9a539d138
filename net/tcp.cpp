/*
 * Carries the byte stream over a TCP socket, turning asio and system errors into NetError.
 * tcp_connect resolves a name, tries the addresses in order and hands the first connected socket
 * to a TcpStream. From then on reads go through asio, while writes try the kernel directly before
 * waiting.
 */
#include "net/tcp.h"

#include <sys/socket.h>

#include <cerrno>

#include "net/error.h"

namespace qx::net {
namespace {

// End of stream gets its own kind so that callers can tell a closed peer from a failure; the rest
// keep their code.
[[noreturn]] void throw_io(const std::system_error& e) {
  if (e.code() == asio::error::eof) throw NetError(NetErrorKind::Eof, "early eof");
  throw NetError(NetErrorKind::Io, e.code().message(), e.code());
}

}  // namespace

std::string address_text(std::string_view host, std::uint16_t port) {
  std::string text;
  // A colon in the host marks an IPv6 literal: "::1" with port 80 gives "[::1]:80", while "[::1]"
  // is not wrapped twice.
  bool bracket = host.find(':') != std::string_view::npos && !host.starts_with('[');
  if (bracket) text += '[';
  text += host;
  if (bracket) text += ']';
  text += ':';
  text += std::to_string(port);
  return text;
}

asio::awaitable<std::size_t> TcpStream::read_some(std::span<std::uint8_t> into) {
  try {
    co_return co_await socket_.async_read_some(asio::buffer(into.data(), into.size()), asio::use_awaitable);
  } catch (const std::system_error& e) {
    throw_io(e);
  }
}

asio::awaitable<std::size_t> TcpStream::write_some(std::span<const std::uint8_t> bytes) {
  // Tried at once first: a socket with room takes the bytes here, while an asynchronous write that
  // completes at once still goes through the io context's queue and wakes another io thread for it.
  if (!bytes.empty()) {
    // MSG_DONTWAIT keeps a full socket from blocking the io thread, and MSG_NOSIGNAL turns SIGPIPE
    // on a closed peer into an error.
    const ssize_t n =
        ::send(socket_.native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) co_return static_cast<std::size_t>(n);
    // A full buffer or an interrupted call is no failure: both fall through to the asynchronous
    // write.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      throw_io(std::system_error(errno, asio::error::get_system_category()));
    }
  }
  try {
    co_return co_await socket_.async_write_some(asio::buffer(bytes.data(), bytes.size()),
                                                asio::use_awaitable);
  } catch (const std::system_error& e) {
    throw_io(e);
  }
}

void TcpStream::close() noexcept {
  asio::error_code ignored;
  socket_.close(ignored);
}

asio::awaitable<std::unique_ptr<TcpStream>> tcp_connect(std::string_view host, std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  std::string name(strip_brackets(host));

  asio::ip::tcp::resolver resolver(executor);
  asio::ip::tcp::resolver::results_type addresses;
  try {
    addresses = co_await resolver.async_resolve(name, std::to_string(port), asio::use_awaitable);
  } catch (const std::system_error& e) {
    throw NetError(NetErrorKind::Io, e.code().message(), e.code());
  }
  if (addresses.empty()) throw NetError(NetErrorKind::Resolve, "could not resolve to any address");

  std::error_code last;
  for (const auto& entry : addresses) {
    asio::ip::tcp::socket socket(executor);
    std::error_code error;
    // The error lands in a variable instead of being thrown, so the loop can go on to the next
    // address.
    co_await socket.async_connect(entry.endpoint(), asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      last = error;
      continue;
    }
    socket.set_option(asio::ip::tcp::no_delay(true), error);
    if (error) throw NetError(NetErrorKind::Io, error.message(), error);
    co_return std::make_unique<TcpStream>(std::move(socket));
  }
  // The list was not empty, so at least one attempt has failed and set the error.
  throw NetError(NetErrorKind::Io, last.message(), last);
}

}  // namespace qx::net
