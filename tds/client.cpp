/*
 * Logs in to a server over TDS and runs SQL on the session. login() does the PRELOGIN exchange on
 * the plain stream, wraps it in TLS and sends LOGIN7; batch() and execute() then encode a request
 * and run it through guarded(), which closes the session on an error that breaks it. A request
 * pairs send() with read_reply(), where the parser's tokens fill a Reply and read_packet() fetches
 * more when they run out. What apply() takes from a reply, the packet size and the transaction,
 * shapes the requests after it.
 */
#include "tds/client.h"

#include <charconv>

#include "net/error.h"
#include "net/tls.h"
#include "tds/framing.h"
#include "tds/gss.h"
#include "tds/known_certs.h"

namespace qx::tds {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// What LOGIN7 asks for; the server's ENVCHANGE says what it grants.
constexpr std::uint32_t kRequestedPacketSize = 16384;

TdsError from_net(const net::NetError& e) {
  return TdsError::io(e.what());
}

// Lowest byte first, at most eight: 01 02 gives 0x0201. An empty value gives 0, which
// in_transaction() takes as none open.
std::uint64_t le64(const Bytes& b) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < b.size() && i < 8; ++i) v |= std::uint64_t{b[i]} << (8 * i);
  return v;
}

// Keeps the rows of the first result set whole, for callers that want them as one list.
class KeptResultSet final : public ResultSink {
 public:
  // Creates set, which row() needs; a reply without a result set leaves it empty, unlike one with
  // no rows.
  void columns(const std::vector<ColumnInfo>& columns) override { set = ResultSet{columns, {}}; }
  void row(std::vector<Cell>& cells) override { set->rows.push_back(std::move(cells)); }
  std::optional<ResultSet> set;
};

}  // namespace

// What one reply left, judged by the caller only after read_reply() has reached its end, so that a
// server error is not thrown with packets still unread.
struct TdsClient::Reply {
  ResultSink* first = nullptr;  // takes the first result set's rows; none for a reply whose rows are dropped
  int sets = 0;
  std::optional<ServerMessage> error;
  std::vector<std::uint64_t> counts;
  bool login_ack = false;
  std::optional<std::pair<std::string, std::uint16_t>> routing;
  std::optional<Bytes> sspi;
};

TdsClient::~TdsClient() = default;

void TdsClient::close() noexcept {
  if (stream_) stream_->close();
}

asio::awaitable<void> TdsClient::send(PacketType type, const Bytes& payload) {
  Bytes packets;
  encode_packets(packets, type, payload, packet_size_);
  try {
    co_await net::write_all(*stream_, packets);
  } catch (const net::NetError& e) {
    throw from_net(e);
  }
}

// Moves one packet of the reply from the connection into the parser; its status byte.
asio::awaitable<std::optional<std::uint8_t>> TdsClient::read_packet(TokenParser& parser) {
  // Reads until `need` bytes lie from inbox_at_ on. Used bytes are erased before a read, so the
  // inbox does not grow with the reply; bytes past the packet stay for the next call.
  auto fill = [&](std::size_t need) -> asio::awaitable<void> {
    while (inbox_.size() - inbox_at_ < need) {
      if (inbox_at_ > 0) {
        inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(inbox_at_));
        inbox_at_ = 0;
      }
      std::size_t old = inbox_.size();
      inbox_.resize(old + kReadChunk);
      std::size_t n = 0;
      try {
        n = co_await stream_->read_some(std::span(inbox_).subspan(old));
      } catch (const net::NetError& e) {
        // Undo the growth, or the zero filler would count as received.
        inbox_.resize(old);
        throw from_net(e);
      }
      inbox_.resize(old + n);
    }
  };
  co_await fill(kHeaderSize);
  PacketHeader h = decode_header(std::span(inbox_).subspan(inbox_at_, kHeaderSize), read_limit_);
  if (h.type != static_cast<std::uint8_t>(PacketType::TabularResult))
    throw TdsError::protocol("a reply packet of type " + std::to_string(h.type));
  // h.length includes the header, so this counts from the same start as the first fill().
  co_await fill(h.length);
  parser.feed(std::span(inbox_).subspan(inbox_at_ + kHeaderSize, h.length - kHeaderSize), h.last());
  inbox_at_ += h.length;
  co_return h.status;
}

void TdsClient::apply(const EnvChange& change) {
  switch (change.type) {
    case 4: {  // packet size
      const std::string& text = change.new_value;
      std::uint32_t size = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
      // from_chars stops at the first non-digit without an error, so the end is checked too:
      // '4096x' is refused.
      if (ec != std::errc() || end != text.data() + text.size())
        throw TdsError::parse_int("packet size '" + text + "'");
      if (size < 512 || size > kMaxPacketSize) throw TdsError::protocol("a packet size of " + text);
      packet_size_ = size;
      // Replies may still use packets of kInitialPacketSize when a smaller size was granted.
      read_limit_ = std::max<std::size_t>(size, kInitialPacketSize);
      break;
    }
    case 8:  // a transaction began: later requests carry its descriptor
      transaction_ = le64(change.new_bytes);
      break;
    case 9:
    case 10:
    case 11:
    case 12:  // committed, rolled back, enlisted elsewhere, ended
      transaction_ = 0;
      break;
    default:
      break;
  }
}

// Starts from an empty parser, so columns of an earlier reply cannot serve this one. Reading goes
// on past an error token to the reply's end, which leaves the stream at the start of the next
// reply.
asio::awaitable<void> TdsClient::read_reply(Reply& reply) {
  parser_.reset();
  for (;;) {
    while (auto token = parser_.next()) {
      std::visit(
          [&](auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, ColMetadata>) {
              if (t.columns.empty()) return;
              // A second result set makes sets 2, and the test for 1 below then drops its rows.
              if (++reply.sets == 1 && reply.first) reply.first->columns(t.columns);
            } else if constexpr (std::is_same_v<T, RowToken>) {
              if (reply.sets == 1 && reply.first) reply.first->row(t.cells);
            } else if constexpr (std::is_same_v<T, MessageToken>) {
              // The first error wins; later ones and plain messages are dropped.
              if (t.error && !reply.error) reply.error = std::move(t.message);
            } else if constexpr (std::is_same_v<T, EnvChange>) {
              if (t.type == 20)
                reply.routing = {t.routing_host, t.routing_port};
              else
                apply(t);
            } else if constexpr (std::is_same_v<T, Done>) {
              if (t.has_count()) reply.counts.push_back(t.count);
            } else if constexpr (std::is_same_v<T, LoginAck>) {
              reply.login_ack = true;
            } else if constexpr (std::is_same_v<T, Sspi>) {
              reply.sspi = std::move(t.token);
            }
          },
          *token);
    }
    if (parser_.done()) break;
    co_await read_packet(parser_);
  }
}

template <class T>
asio::awaitable<T> TdsClient::guarded(asio::awaitable<T> exchange) {
  // An awaitable does not run until awaited, so on a broken session nothing of the exchange has
  // been sent.
  if (broken_) throw TdsError::io("the connection was closed after an earlier failure");
  try {
    co_return co_await std::move(exchange);
  } catch (const TdsError& e) {
    if (e.breaks_client()) {
      broken_ = true;
      close();
    }
    throw;
  }
}

asio::awaitable<std::optional<ResultSet>> TdsClient::batch(std::string_view sql) {
  KeptResultSet kept;
  co_await batch(sql, kept);
  co_return std::move(kept.set);
}

asio::awaitable<void> TdsClient::batch(std::string_view sql, ResultSink& first) {
  // Encoded before anything is sent: text that is not UTF-8 fails without touching the session.
  Bytes request = encode_sql_batch(sql, transaction_);
  // Arguments are kept in the coroutine's frame, while captures would stay in the lambda object;
  // so the request is moved in as a parameter.
  auto exchange = [](TdsClient& self, Bytes request, ResultSink& first) -> asio::awaitable<void> {
    co_await self.send(PacketType::SqlBatch, request);
    Reply reply;
    reply.first = &first;
    co_await self.read_reply(reply);
    if (reply.error) throw TdsError::server(std::move(*reply.error));
  };
  co_await guarded(exchange(*this, std::move(request), first));
}

asio::awaitable<std::vector<std::uint64_t>> TdsClient::execute(std::string_view sql) {
  Bytes request = encode_execute_sql(sql, transaction_);
  auto exchange = [](TdsClient& self, Bytes request) -> asio::awaitable<std::vector<std::uint64_t>> {
    co_await self.send(PacketType::Rpc, request);
    // first stays null: rows are read and dropped, and only the counts are kept.
    Reply reply;
    co_await self.read_reply(reply);
    if (reply.error) throw TdsError::server(std::move(*reply.error));
    co_return std::move(reply.counts);
  };
  co_return co_await guarded(exchange(*this, std::move(request)));
}

namespace {

// The PRELOGIN exchange on the plain connection; the server's encryption answer.
asio::awaitable<std::uint8_t> prelogin(net::Stream& tcp, Encryption asked) {
  Bytes packets;
  encode_packets(packets, PacketType::PreLogin, encode_prelogin(asked), kInitialPacketSize);
  Bytes answer;
  try {
    co_await net::write_all(tcp, packets);
    for (;;) {
      std::array<std::uint8_t, kHeaderSize> header{};
      // Exact reads, not the inbox: a byte taken past the answer would be missing from the TLS
      // handshake.
      co_await net::read_exact(tcp, header);
      PacketHeader h = decode_header(header, kInitialPacketSize);
      if (h.type != static_cast<std::uint8_t>(PacketType::TabularResult))
        throw TdsError::protocol("a PRELOGIN answer of packet type " + std::to_string(h.type));
      std::size_t old = answer.size();
      // Bounds an answer whose packets never carry the last flag.
      if (old + h.length > 16 * kInitialPacketSize) throw TdsError::protocol("an overlong PRELOGIN answer");
      answer.resize(old + h.length - kHeaderSize);
      co_await net::read_exact(tcp, std::span(answer).subspan(old));
      if (h.last()) break;
    }
  } catch (const net::NetError& e) {
    throw from_net(e);
  }
  co_return decode_prelogin_encryption(answer);
}

}  // namespace

asio::awaitable<std::unique_ptr<TdsClient>> TdsClient::login(net::StreamPtr tcp,
                                                             const ClientSettings& settings, std::string host,
                                                             std::uint16_t port) {
  std::uint8_t offered = co_await prelogin(*tcp, settings.encryption);
  // Without TLS the password would cross the network merely scrambled: refuse rather than fall back.
  if (offered != EncryptOn && offered != EncryptRequired)
    throw TdsError::tls(offered == EncryptOff ? "the server offers encryption for the login only"
                                              : "the server does not support encryption");

  auto framing_owner = std::make_unique<PreloginFraming>(std::move(tcp));
  // Ownership goes to the TLS stream; this pointer is for pass_through() and relies on that stream
  // keeping the framing alive.
  PreloginFraming* framing = framing_owner.get();
  net::TlsOptions tls;
  tls.peer_name = host;
  tls.tls12_at_most = true;  // TDS 7 frames the handshake; later versions would send records after it
  if (settings.trust.extra_root) tls.extra_root = settings.trust.extra_root->impl;
  tls.check_peer = [file = settings.trust.pin_file, host, port](const net::TlsPeer& peer) {
    check_pinned(file, host, port, peer);
  };
  net::StreamPtr stream;
  try {
    stream = co_await net::tls_handshake(std::move(framing_owner), tls);
  } catch (const net::TlsSetupError& e) {
    throw TdsError::tls(e.what());
  } catch (const net::NetError& e) {
    throw from_net(e);
  }
  framing->pass_through();

  std::unique_ptr<TdsClient> client(new TdsClient(std::move(stream)));
  Login7 login;
  login.packet_size = kRequestedPacketSize;
  // Raised before the first reply, whose packets may already be of the requested size; sending
  // keeps packet_size_ until apply() changes it.
  client->read_limit_ = std::max<std::size_t>(kRequestedPacketSize, kInitialPacketSize);
  login.app_name = settings.application_name.value_or("");
  login.server_name = host;
  login.database = settings.database.value_or("");
  login.readonly_intent = settings.readonly;
  std::unique_ptr<GssSession> gss;
  if (const auto* sql = std::get_if<SqlLogin>(&settings.authentication)) {
    login.user = sql->user;
    login.password = sql->password;
  } else if (std::holds_alternative<Integrated>(settings.authentication)) {
    gss = GssSession::start("MSSQLSvc/" + host + ":" + std::to_string(port));
    // A non-empty token makes encode_login7() leave the user and password slots empty.
    login.sspi = gss->step({});
  }
  // send() takes the payload by reference; the temporary lives until this co_await is done.
  co_await client->send(PacketType::Login7, encode_login7(login));
  // An SQL login ends with the first reply; Kerberos may take several rounds of reply and token.
  for (;;) {
    Reply reply;
    co_await client->read_reply(reply);
    // Errors and routing come before the acknowledgement, so a reply that holds both still fails
    // the login.
    if (reply.error) throw TdsError::server(std::move(*reply.error));
    if (reply.routing) throw TdsError::routing(reply.routing->first, reply.routing->second);
    Bytes next;
    // The server's last Kerberos token proves it could read ours (mutual authentication).
    if (reply.sspi && gss) next = gss->step(*reply.sspi);
    // Checked after step(), so a final token that came with the acknowledgement counts towards
    // complete().
    if (reply.login_ack) {
      if (gss && !gss->complete())
        throw TdsError::gssapi("the server accepted the login before authenticating");
      break;
    }
    if (!reply.sspi || !gss || next.empty())
      throw TdsError::protocol("the login ended without an acknowledgement");
    co_await client->send(PacketType::Sspi, next);
  }
  co_return client;
}

}  // namespace qx::tds
