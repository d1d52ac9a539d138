/*
 * Brings up a Kestrune client in stages: a byte stream, the protocol handshake over it, then the
 * configured initial text. Each stage turns the failures it catches into DatabaseError, so callers
 * can tell a network or tunnel failure from a protocol one. Opening a stored connection and
 * testing settings both go through the same staged connect, as does the background reconnect.
 */
#include <utility>

#include "db/kestrune/kestrune.h"
#include "db/result_names.h"
#include "kestrune/error.h"
#include "net/error.h"
#include "net/tcp.h"
#include "proxy/channel.h"
#include "proxy/error.h"
#include "result/error.h"
#include "support/timeout.h"

namespace qx::db {
namespace {

using kestrune::KestruneError;

// The cause is built from `e` rather than taken from the exception in flight, so this also works
// for an error made on the spot, as the handshake timeout does while TimedOut is being handled.
DatabaseError kestrune_error(const KestruneError& e) {
  return {DatabaseErrorKind::Kestrune, e.what(), std::make_exception_ptr(e)};
}

// A direct TCP connection (TCP_NODELAY set), or a direct-tcpip channel whose SSH server resolves the host.
asio::awaitable<net::StreamPtr> open_transport(const settings::KestruneConfig& config, std::string host,
                                               std::uint16_t port,
                                               std::chrono::steady_clock::duration limit) {
  if (config.proxy) {
    auto opener = proxy::ssh_stream_opener(config.proxy->ssh());
    try {
      auto opening = opener->open(host, port);
      co_return co_await std::move(opening);
    } catch (const proxy::ProxyError& e) {
      throw DatabaseError(DatabaseErrorKind::Proxy, e.what(), std::current_exception());
    } catch (const net::NetError& e) {
      throw DatabaseError::io(e.what());
    }
  }
  try {
    auto connecting = with_timeout(net::tcp_connect(host, port), limit);
    co_return co_await std::move(connecting);
  } catch (const net::NetError& e) {
    throw DatabaseError(DatabaseErrorKind::Io, e.what(), std::current_exception());
  } catch (const TimedOut&) {
    throw DatabaseError(DatabaseErrorKind::Io, "timed out", std::current_exception());
  }
}

// The stream is moved into the open call, so a failed or timed-out handshake cannot be retried on
// it; a new attempt needs a new transport.
asio::awaitable<std::unique_ptr<kestrune::KestruneClient>> handshake(
    Runtime& runtime, net::StreamPtr stream, const settings::KestruneConfig& config,
    std::chrono::steady_clock::duration limit) {
  std::uint32_t flags = config.readonly ? kestrune::kOpenReadOnly : kestrune::kOpenReadWrite;
  try {
    auto opening = with_timeout(
        kestrune::KestruneClient::open(std::move(stream), runtime, config.password, config.path, flags),
        limit);
    co_return co_await std::move(opening);
  } catch (const KestruneError& e) {
    throw kestrune_error(e);
  } catch (const TimedOut&) {
    throw kestrune_error(KestruneError::io(kestrune::IoKind::TimedOut, "timed out"));
  }
}

}  // namespace

// `config` is held by reference across every suspension, so the caller must keep it alive until
// the result arrives. The limit starts afresh for the handshake: with 30 s, a direct connect may
// take nearly 60 s before the initial text, which has no limit here.
asio::awaitable<std::unique_ptr<kestrune::KestruneClient>> kestrune_connect(
    Runtime& runtime, const settings::KestruneConfig& config, std::chrono::steady_clock::duration limit) {
  // Defaults replace only absent values; an empty host is passed on as it is.
  std::string host = config.host.value_or("localhost");
  std::uint16_t port = config.port.value_or(4567);
  auto opening = open_transport(config, std::move(host), port, limit);
  net::StreamPtr stream = co_await std::move(opening);
  auto shaking = handshake(runtime, std::move(stream), config, limit);
  auto client = co_await std::move(shaking);
  if (config.initial) {
    try {
      co_await client->execute(*config.initial);
    } catch (const KestruneError& e) {
      throw kestrune_error(e);
    }
  }
  co_return client;
}

asio::awaitable<KestrunePtr> kestrune_open(Runtime& runtime, settings::KestruneConfig config,
                                           std::chrono::steady_clock::duration limit) {
  auto connecting = kestrune_connect(runtime, config, limit);
  auto client = co_await std::move(connecting);
  // The settings are moved only now, because the connect above was reading them by reference. They
  // and the limit are kept for reconnects.
  co_return std::make_shared<KestruneConnection>(runtime, std::move(config), std::move(client), limit);
}

asio::awaitable<DatabaseConnection> connect_kestrune(Runtime& runtime, settings::ConnectionConfig config) {
  auto opening = kestrune_open(runtime, config.get<settings::ConnectionKind::Kestrune>());
  co_return DatabaseConnection(co_await std::move(opening));
}

// A client of its own, never shared: two probes, then the close request (no reply comes).
asio::awaitable<std::optional<std::string>> test_kestrune(Runtime& runtime,
                                                          settings::ConnectionConfig config) {
  const auto& settings = config.get<settings::ConnectionKind::Kestrune>();
  auto connecting = kestrune_connect(runtime, settings);
  auto client = co_await std::move(connecting);
  kestrune::KestruneResultSet version;
  try {
    // Returns no rows, but makes SQLite read the schema, so an unreadable database fails here; the
    // version query alone touches no table.
    co_await client->query("SELECT * FROM sqlite_master LIMIT 0;");
    version = co_await client->query("SELECT concat('SQLite version: ', sqlite_version());");
    co_await client->close_request();
  } catch (const KestruneError& e) {
    throw kestrune_error(e);
  }
  // The values arrive as one flat list, cut into rows by column count: one column and one value
  // give one row, whose string is the result.
  std::size_t columns = version.columns.size();
  co_return take_first_string(values_into_rows(std::move(version.values), columns));
}

}  // namespace qx::db
