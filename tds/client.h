#pragma once

#include <asio.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/stream.h"
#include "tds/codec.h"
#include "tds/config.h"

namespace qx::tds {

// The rows of one result set, each as the parser made it: a caller converting them can free each row once
// done with it, so that the result is never held twice whole.
struct ResultSet {
  std::vector<ColumnInfo> columns;
  std::vector<std::vector<Cell>> rows;
  std::size_t row_count() const { return rows.size(); }
};

// Takes the first result set of a reply while it is read: its columns, then each row as it arrives. A row's
// cells may be taken away; nothing of a row is kept once row() returns.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  virtual void columns(const std::vector<ColumnInfo>& columns) = 0;
  virtual void row(std::vector<Cell>& cells) = 0;
};

// One logged-in session. Used by one task at a time. After an error that breaks_client() the session is
// closed, and every later request fails with an I/O error.
class TdsClient {
 public:
  ~TdsClient();

  // Pre-login asking for encryption, TLS for the whole session (the handshake framed in PRELOGIN packets),
  // then LOGIN7. `host` and `port` name the server for the certificate check and Kerberos. A server that
  // does not offer encryption, or asks to be reached elsewhere, is refused. Throws TdsError.
  static asio::awaitable<std::unique_ptr<TdsClient>> login(net::StreamPtr tcp, const ClientSettings& settings,
                                                           std::string host, std::uint16_t port);

  // Sends the text as one SQL batch and reads the whole reply: the first result set is kept, later ones are
  // read and dropped. A server error anywhere in the reply is thrown once the reply has been read.
  asio::awaitable<std::optional<ResultSet>> batch(std::string_view sql);
  // The same, handing the first result set's rows to `first` as they arrive instead of keeping them.
  asio::awaitable<void> batch(std::string_view sql, ResultSink& first);
  // Runs the text through sp_executesql without parameters; the count of each statement that reported one.
  asio::awaitable<std::vector<std::uint64_t>> execute(std::string_view sql);

  std::size_t packet_size() const { return packet_size_; }
  bool in_transaction() const { return transaction_ != 0; }
  void close() noexcept;

 private:
  explicit TdsClient(net::StreamPtr stream) : stream_(std::move(stream)) {}

  struct Reply;
  asio::awaitable<void> send(PacketType type, const Bytes& payload);
  asio::awaitable<void> read_reply(Reply& reply);
  asio::awaitable<std::optional<std::uint8_t>> read_packet(TokenParser& parser);
  void apply(const EnvChange& change);
  template <class T>
  asio::awaitable<T> guarded(asio::awaitable<T> exchange);

  net::StreamPtr stream_;
  std::size_t packet_size_ = kInitialPacketSize;
  std::size_t read_limit_ = kInitialPacketSize;
  std::uint64_t transaction_ = 0;
  bool broken_ = false;  // an I/O or protocol failure left the stream out of step
  Bytes inbox_;
  std::size_t inbox_at_ = 0;
  TokenParser parser_;
};

}  // namespace qx::tds
