#include "proxy/fd_stream.h"

#include <unistd.h>

#include "net/error.h"

namespace qx::proxy {

FdStream::FdStream(asio::any_io_executor executor, int fd) : socket_(executor) {
  asio::error_code error;
  socket_.assign(asio::local::stream_protocol(), fd, error);
  if (error) {
    ::close(fd);
    throw net::NetError(net::NetErrorKind::Io, error.message(), error);
  }
}

asio::awaitable<std::size_t> FdStream::read_some(std::span<std::uint8_t> into) {
  asio::error_code error;
  std::size_t n = co_await socket_.async_read_some(asio::buffer(into.data(), into.size()),
                                                   asio::redirect_error(asio::use_awaitable, error));
  if (error == asio::error::eof) throw net::NetError(net::NetErrorKind::Eof, "early eof");
  if (error) throw net::NetError(net::NetErrorKind::Io, error.message(), error);
  co_return n;
}

asio::awaitable<std::size_t> FdStream::write_some(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) throw net::NetError(net::NetErrorKind::Io, "cannot send empty buffer");
  asio::error_code error;
  std::size_t n = co_await socket_.async_write_some(asio::buffer(bytes.data(), bytes.size()),
                                                    asio::redirect_error(asio::use_awaitable, error));
  if (error) throw net::NetError(net::NetErrorKind::Io, error.message(), error);
  co_return n;
}

void FdStream::close() noexcept {
  asio::error_code ignored;
  socket_.close(ignored);
}

void FdStream::shutdown_write() noexcept {
  asio::error_code ignored;
  socket_.shutdown(asio::socket_base::shutdown_send, ignored);
}

}  // namespace qx::proxy
