/*
 * Exercises address_text, tcp_connect, read_exact and write_all, the last three over real loopback
 * sockets. Listeners bind to port 0 and the test reads back the port the system picked. Where the
 * server side needs code, it is a detached coroutine on the io_context that run drives for the
 * client, so the two take turns.
 */
#include "net/tcp.h"

#include <gtest/gtest.h>

#include "net/error.h"
#include "net/testing/run.h"

namespace qx::net {
namespace {

using testing::run;

TEST(AddressText, BracketsOnlyUnbracketedIpv6) {
  struct Case {
    const char* host;
    const char* expected;
  } cases[] = {{"::1", "[::1]:5432"},
               {"[::1]", "[::1]:5432"},
               {"db.example", "db.example:5432"},
               {"127.0.0.1", "127.0.0.1:5432"}};
  for (const auto& c : cases) EXPECT_EQ(address_text(c.host, 5432), c.expected) << c.host;
}

TEST(TcpStream, ExchangesBytesAndReportsEofWhenPeerCloses) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto port = acceptor.local_endpoint().port();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto peer = co_await acceptor.async_accept(asio::use_awaitable);
        std::array<char, 4> buf{};
        co_await asio::async_read(peer, asio::buffer(buf), asio::use_awaitable);
        co_await asio::async_write(peer, asio::buffer(buf), asio::use_awaitable);
      },
      asio::detached);

  // The closure is a temporary that lives until this whole statement ends, which covers run;
  // started here but run on a later line, the coroutine would use dangling captures.
  auto result = run(io, [&]() -> asio::awaitable<std::string> {
    auto stream = co_await tcp_connect("127.0.0.1", port);
    std::string_view ping = "ping";
    co_await write_all(*stream, std::span(reinterpret_cast<const std::uint8_t*>(ping.data()), ping.size()));
    std::array<std::uint8_t, 4> back{};
    co_await read_exact(*stream, back);
    try {
      // The peer's socket closes when its coroutine returns after the echo, so this read meets the
      // end of the stream without a byte, and `back` still holds "ping".
      co_await read_exact(*stream, back);
    } catch (const NetError& e) {
      EXPECT_EQ(e.kind(), NetErrorKind::Eof);
      EXPECT_STREQ(e.what(), "early eof");
    }
    co_return std::string(back.begin(), back.end());
  }());
  EXPECT_EQ(result, "ping");
}

TEST(TcpConnect, RefusedPortAndBracketedIpv6Host) {
  asio::io_context io;
  std::uint16_t closed_port;
  {
    // Leaving the block closes the probe, so nothing listens on the port it was given when the
    // connect below tries it.
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = probe.local_endpoint().port();
  }
  try {
    run(io, tcp_connect("127.0.0.1", closed_port));
    FAIL() << "connected to a closed port";
  } catch (const NetError& e) {
    EXPECT_EQ(e.kind(), NetErrorKind::Io);
    EXPECT_STREQ(e.what(), "Connection refused");
  }
  std::error_code v6_error;
  asio::ip::tcp::acceptor v6(io);
  v6.open(asio::ip::tcp::v6(), v6_error);
  if (!v6_error) v6.bind({asio::ip::make_address("::1"), 0}, v6_error);
  ASSERT_FALSE(v6_error) << v6_error.message();
  v6.listen();
  // No accept is posted: the system completes the connection from the listen backlog.
  auto stream = run(io, tcp_connect("[::1]", v6.local_endpoint().port()));
  EXPECT_TRUE(stream->socket().remote_endpoint().address().is_v6());
}

}  // namespace
}  // namespace qx::net
