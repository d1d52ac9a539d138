#include "net/http_client.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

#include "net/error.h"
#include "net/http_transfer.h"
#include "support/base64.h"
#include "support/cancel.h"
#include "support/timeout.h"
#include "support/trust.h"

namespace qx::net {
namespace detail {
namespace {

constexpr long kReceiveBuffer = 256 * 1024;
// A streamed body waits in memory up to this much for its reader before curl is paused.
constexpr std::size_t kPauseAt = 1 << 20;
constexpr long kMaxRedirects = 10;
constexpr std::uintptr_t kHugePage = 2 << 20;
constexpr std::size_t kSpares = 4;
constexpr std::size_t kSpareAtLeast = 16 << 10;  // smaller pieces cost malloc little
constexpr std::size_t kIdleHandles = 4;
// What a streamed piece holds at most before curl is paused: what waits unread, and one more write.
constexpr std::size_t kPieceBytes = kPauseAt + kReceiveBuffer;
constexpr std::size_t kPrefaultStep = 64 << 20;
constexpr int kMadvisePopulateWrite = 23;  // Linux 5.14; older kernels refuse it and pages fault as usual
// Connector opens for one request: one per redirect at most, and one retry of a dead connection.
constexpr unsigned kMaxConnectorOpens = kMaxRedirects + 2;

void ensure_curl() {
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) throw HttpError::builder("the HTTP library could not be initialised");
}

void check_header(const std::string& name, const std::string& value) {
  // The text names neither: header values carry passwords and keys.
  if (!valid_header_name(name)) throw HttpError::builder("invalid HTTP header name");
  if (!valid_header_value(value)) throw HttpError::builder("invalid HTTP header value");
}

std::optional<HttpTarget> parse_target(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  HttpTarget target;
  target.url = url_for_text(url);
  target.host = host;
  curl_free(host);
  if (target.host.size() >= 2 && target.host.front() == '[')
    target.host = target.host.substr(1, target.host.size() - 2);
  if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    std::from_chars(port, port + std::strlen(port), target.port);
    curl_free(port);
  }
  return target;
}

std::string target_key(const HttpTarget& target) {
  return target.host + ":" + std::to_string(target.port);
}

// The URL's checks before anything is sent: it parses, and its scheme is http or https.
void check_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) throw std::bad_alloc();
  if (const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); code != CURLUE_OK) {
    throw HttpError::builder(std::string("invalid URL: ") + curl_url_strerror(code));
  }
  char* scheme = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  const std::string text = scheme ? scheme : "";
  curl_free(scheme);
  if (text != "http" && text != "https") throw HttpError::builder("URL scheme is not http or https");
}

// The stream error that curl's failure to establish a connection stands for; none for other failures.
std::optional<NetErrorKind> connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return NetErrorKind::Resolve;
    case CURLE_COULDNT_CONNECT:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return NetErrorKind::Io;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return NetErrorKind::Tls;
    default:
      return std::nullopt;
  }
}

template <class T>
void settle(Waiter<T>& slot, Outcome<T> outcome) {
  if (auto waiter = std::exchange(slot, nullptr)) waiter(std::move(outcome));
}

// Suspends until the transfer hands `start`'s waiter an outcome, on the transfer's strand. Asio
// cancellation of the await abandons the whole request.
template <class T, class Start>
asio::awaitable<T> wait_on(std::shared_ptr<Transfer> transfer, Start start) {
  return qx::detail::await_outcome<T>(
      [transfer = std::move(transfer), start = std::move(start)](auto resolve) mutable {
        if (auto slot = resolve.cancellation_slot(); slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<Transfer>(transfer)](asio::cancellation_type) {
            if (auto t = weak.lock())
              asio::post(t->strand(), [t] { t->abort(std::make_exception_ptr(Cancelled())); });
          });
        }
        auto shared = std::make_shared<decltype(resolve)>(std::move(resolve));
        auto strand = transfer->strand();
        asio::post(strand, [transfer = std::move(transfer), start = std::move(start), shared]() mutable {
          start(*transfer, Waiter<T>([shared](Outcome<T> outcome) { (*shared)(std::move(outcome)); }));
        });
      });
}

asio::awaitable<void> open_through_connector(HttpConnector connector, HttpTarget target,
                                             std::optional<std::chrono::milliseconds> limit,
                                             std::function<void(int, std::exception_ptr)> opened) {
  int fd = -1;
  std::exception_ptr failure;
  try {
    auto open = connector(target);
    if (limit) {
      auto bounded = with_timeout(std::move(open), *limit);
      fd = co_await std::move(bounded);
    } else {
      fd = co_await std::move(open);
    }
    if (fd < 0) throw NetError(NetErrorKind::Io, "the connector gave no socket");
  } catch (...) {
    failure = std::current_exception();
  }
  opened(fd, failure);
}

}  // namespace

HttpClientState::HttpClientState(asio::any_io_executor executor, HttpClientOptions options)
    : options_(std::move(options)) {
  ensure_curl();
  for (const auto& [name, value] : options_.default_headers) check_header(name, value);
  default_headers_ = options_.default_headers;
  if (options_.user_agent && !valid_header_value(*options_.user_agent)) {
    throw HttpError::builder("invalid HTTP header value");
  }
  if (const auto* basic = std::get_if<BasicAuth>(&options_.auth)) {
    const std::string pair = basic->user + ":" + basic->password;
    default_headers_.emplace_back(
        "Authorization",
        "Basic " + base64_encode({reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()}));
  } else if (const auto* bearer = std::get_if<BearerAuth>(&options_.auth)) {
    check_header("Authorization", bearer->token);
    default_headers_.emplace_back("Authorization", "Bearer " + bearer->token);
  }
  multi_ = std::make_shared<CurlMulti>(std::move(executor));
}

HttpClientState::~HttpClientState() {
  for (CURL* easy : idle_handles_) curl_easy_cleanup(easy);
}

CURL* HttpClientState::take_handle() {
  {
    std::lock_guard lock(handles_mutex_);
    if (!idle_handles_.empty()) {
      CURL* easy = idle_handles_.back();
      idle_handles_.pop_back();
      return easy;
    }
  }
  return curl_easy_init();
}

void HttpClientState::give_back_handle(CURL* easy) {
  curl_easy_reset(easy);
  {
    std::lock_guard lock(handles_mutex_);
    if (idle_handles_.size() < kIdleHandles) return idle_handles_.push_back(easy);
  }
  curl_easy_cleanup(easy);
}

Transfer::Transfer(std::shared_ptr<HttpClientState> client, HttpRequest request)
    : client_(std::move(client)), request_(std::move(request)), watch_(client_->multi()->strand()) {
  check_url(request_.url);
  if (!valid_header_name(request_.method)) throw HttpError::builder("invalid HTTP method");
  for (const auto& [name, value] : request_.headers) check_header(name, value);
  easy_ = client_->take_handle();
  if (!easy_) throw std::bad_alloc();
  configure();
}

Transfer::~Transfer() {
  for (const auto& [key, fd] : prepared_) ::close(fd);
  // Curl calls on the easy handle stay on the strand; the client is kept until they are done. A handle
  // that curl left mid-transfer (an abandoned or failed request) is not trusted with another.
  asio::post(strand(), [client = client_, easy = easy_, lines = header_lines_, reusable = reusable_] {
    if (reusable)
      client->give_back_handle(easy);
    else
      curl_easy_cleanup(easy);
    curl_slist_free_all(lines);
  });
}

void Transfer::configure() {
  const auto& options = client_->options();
  CURL* h = easy_;
  curl_easy_setopt(h, CURLOPT_PRIVATE, this);
  curl_easy_setopt(h, CURLOPT_URL, request_.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Only the codings we undo ourselves (http_decoding.h), which bounds what one piece decodes into.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, request_.identity_encoding ? "identity" : "gzip, deflate");
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text_);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &CurlMulti::close_socket);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, client_->multi().get());
  const auto& limits = options.limits;
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<std::int64_t>(1, limits.connect_timeout.count())));
  // A peer that is gone without a word (a dropped network) shows while a long statement is still running.
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 60L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 15L);

  switch (options.tls_verify) {
    case TlsVerify::Full:
      break;
    case TlsVerify::HostOnly:
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
      break;
    case TlsVerify::None:
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
      break;
  }
  if (options.trusted_roots_pem) {
    curl_blob roots{const_cast<char*>(options.trusted_roots_pem->data()), options.trusted_roots_pem->size(),
                    CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &roots);
  }
  if (options.user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent->c_str());
  if (options.total_timeout) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(1, options.total_timeout->count())));
  }
  if (!options.reuse_connections) {
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  }
  if (options.connector) {
    // curl connects nowhere itself: the numeric address spares a name lookup, and the socket comes from
    // the connector. TLS and the Host header still use the URL's host.
    static curl_slist connect_to{const_cast<char*>("::127.0.0.1:"), nullptr};
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, &connect_to);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &Transfer::on_socket_option);
    curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, this);
  } else {
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &CurlMulti::open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, client_->multi().get());
  }

  const std::string& method = request_.method;
  const bool sends_body = request_.body || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else if (method != "GET" || request_.body) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (sends_body) {
    const std::string& body = request_.body ? *request_.body : std::string();
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request_.body ? request_.body->c_str() : "");
  }

  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& field : client_->default_headers()) {
    const bool replaced = std::any_of(request_.headers.begin(), request_.headers.end(), [&](const auto& own) {
      return header_name_equal(own.first, field.first);
    });
    if (!replaced) fields.push_back(field);
  }
  fields.insert(fields.end(), request_.headers.begin(), request_.headers.end());
  const auto has = [&](std::string_view name) {
    return std::any_of(fields.begin(), fields.end(),
                       [&](const auto& f) { return header_name_equal(f.first, name); });
  };
  std::vector<std::string> lines;
  for (const auto& [name, value] : fields) {
    // "Name;" sends a header with an empty value; "Name:" alone would remove it.
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  // curl's own additions that a caller did not ask for: a form content type on every body, and a
  // 100-continue round trip before large ones.
  if (sends_body && !has("Content-Type")) lines.emplace_back("Content-Type:");
  if (!has("Expect")) lines.emplace_back("Expect:");
  for (const auto& line : lines) {
    curl_slist* grown = curl_slist_append(header_lines_, line.c_str());
    if (!grown) throw std::bad_alloc();
    header_lines_ = grown;
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_lines_);
}

std::string Transfer::effective_url() const {
  char* url = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) return url;
  return request_.url;
}

void Transfer::start(Waiter<Head> on_head) {
  head_waiter_ = std::move(on_head);
  take_spare();
  started_ = std::chrono::steady_clock::now();
  watch_reply();
  client_->multi()->add(shared_from_this());
}

static std::string seconds_text(std::chrono::milliseconds span) {
  const auto ms = span.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

void Transfer::time_out(std::string what) {
  const auto kind = head_done_ ? HttpErrorKind::Body : HttpErrorKind::Request;
  HttpError error(kind,
                  {std::make_exception_ptr(
                      NetError(NetErrorKind::Io, std::move(what), make_error_code(std::errc::timed_out)))},
                  current_url());
  abort(std::make_exception_ptr(error.mark_timed_out()));
}

void Transfer::watch_reply() {
  const auto& limit = limits().reply_timeout;
  if (!limit) return;
  watch_.expires_after(*limit);
  watch_.async_wait([weak = weak_from_this(), limit = *limit](std::error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->finished_ || self->head_done_) return;
    self->time_out("no reply within " + seconds_text(limit));
  });
}

// Each window must bring its share of bytes, unless the reader held the body back (curl paused) meanwhile.
void Transfer::watch_speed(std::uint64_t baseline) {
  const auto window = limits().low_speed_window;
  if (limits().low_speed_bytes == 0 || window.count() <= 0 || finished_) return;
  watch_.expires_after(window);
  watch_.async_wait([weak = weak_from_this(), baseline, window](std::error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->finished_) return;
    const auto bytes = self->limits().low_speed_bytes;
    const auto wanted = bytes * static_cast<std::uint64_t>(window.count()) / 1000;
    if (!self->paused_ && self->received_ - baseline < std::max<std::uint64_t>(1, wanted)) {
      return self->time_out("the reply came slower than " + std::to_string(bytes) + " bytes a second for " +
                            seconds_text(window));
    }
    self->watch_speed(self->received_);
  });
}

void Transfer::read(bool collect, Waiter<std::optional<std::string>> on_body) {
  if (collect && !collect_) {
    // Collecting hands over the rest only once it is all there, so an error after it is never missed.
    collect_ = true;
    curl_off_t length = -1;
    if (!finished_) curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0 && static_cast<std::uint64_t>(length) <= body_limit())
      reserve_body(static_cast<std::size_t>(length));
  }
  body_waiter_ = std::move(on_body);
  deliver();
  if (body_waiter_) resume();
}

void Transfer::reserve_body(std::size_t length) {
  try {
    buffered_.reserve(length);
  } catch (const std::bad_alloc&) {
    return;  // a length the server only claims; the body grows as it really arrives
  }
  if (length < 4 * kHugePage) return;
  const auto base = reinterpret_cast<std::uintptr_t>(buffered_.data());
  const auto begin = (base + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (base + buffered_.capacity()) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Filling a large body touches every page once, and a fault per page costs more than the copy itself:
// the pages just ahead of the data are made present in one call, never more than arrives soon.
void Transfer::prefault_ahead(std::size_t upto) {
  if (upto <= prefaulted_ || buffered_.capacity() < 4 * kHugePage) return;
  const auto base = reinterpret_cast<std::uintptr_t>(buffered_.data());
  if (base != prefault_base_) prefault_base_ = base, prefaulted_ = 0;
  const std::size_t from = std::max(prefaulted_, buffered_.size());
  const std::size_t to = std::min(buffered_.capacity(), upto + kPrefaultStep);
  const auto begin = (base + from + 4095) & ~std::uintptr_t{4095};
  const auto end = (base + to) & ~std::uintptr_t{4095};
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, kMadvisePopulateWrite);
  prefaulted_ = to;
}

// A streamed piece gets its room once, as much as the rest of the body can bring into it, instead of
// growing by copies write after write into fresh pages.
void Transfer::reserve_piece(std::size_t adding) {
  std::size_t want = buffered_.size() + adding;
  if (body_length_ && !decoder_ && *body_length_ > received_) {
    const std::uint64_t rest = *body_length_ - received_;
    want = std::max<std::size_t>(want, std::min<std::uint64_t>(want + rest, kPieceBytes));
  }
  if (want > buffered_.capacity()) buffered_.reserve(want);
}

void Transfer::recycle(std::string piece) {
  // As many as the pieces a reader holds at once (queued, read, and the one arriving); more would only
  // keep memory.
  auto& spares = client_->spare_pieces();
  if (spares.size() >= kSpares) return;
  piece.clear();
  spares.push_back(std::move(piece));
}

// The body arriving next goes into memory an earlier piece had: a body that collects before its reader
// comes (each page of a paged result) then grows into pages already there.
void Transfer::take_spare() {
  auto& spares = client_->spare_pieces();
  if (spares.empty()) return;
  buffered_ = std::move(spares.back());
  spares.pop_back();
}

void Transfer::resume() {
  if (!paused_ || finished_) return;
  paused_ = false;
  // Unpausing hands over what curl held back at once, and curl does not end the transfer when the write
  // callback refuses it then: the request ends here.
  if (const CURLcode code = curl_easy_pause(easy_, CURLPAUSE_CONT); code != CURLE_OK)
    abort(std::make_exception_ptr(own_error_ ? *own_error_ : error_of(code)));
}

void Transfer::deliver() {
  if (!body_waiter_) return;
  if (collect_) {
    if (!finished_) return;
    if (error_) return settle(body_waiter_, {error_, {}});
    return settle(body_waiter_, {nullptr, std::optional<std::string>(std::move(buffered_))});
  }
  if (!buffered_.empty()) {
    std::string piece = std::move(buffered_);
    buffered_.clear();
    take_spare();
    return settle(body_waiter_, {nullptr, std::optional<std::string>(std::move(piece))});
  }
  if (!finished_) return;
  if (error_) return settle(body_waiter_, {error_, {}});
  // The spare taken for a next piece that never came goes back for the next reply, instead of being
  // freed with the transfer and taken afresh (a page of a paged result is a reply of its own).
  if (buffered_.capacity() >= kSpareAtLeast) recycle(std::exchange(buffered_, std::string()));
  settle(body_waiter_, {nullptr, std::optional<std::string>(std::nullopt)});
}

void Transfer::head_complete() {
  head_done_ = true;
  watch_.cancel();
  watch_speed(received_);
  head_.url = current_url();
  if (head_.status == 0) {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    head_.status = static_cast<std::uint16_t>(status);
  }
  if (curl_off_t length = -1;
      curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    body_length_ = static_cast<std::uint64_t>(length);
  if (!request_.identity_encoding) {
    std::string codings;
    for (const auto value : head_.headers.all("Content-Encoding"))
      codings.append(codings.empty() ? "" : ",").append(value);
    decoder_ = ContentDecoder::for_encoding(codings);
  }
  settle(head_waiter_, {nullptr, std::move(head_)});
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const std::size_t n = size * count;
  if (t->head_done_) return n;  // trailers
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->head_ = Head{};
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      const auto code = line.substr(space + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), t->head_.status);
    }
  } else if (line.empty()) {
    const auto status = t->head_.status;
    const bool followed =
        t->client_->options().follow_redirects &&
        (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
        t->head_.headers.first("Location");
    if (status >= 200 && !followed) t->head_complete();
  } else if ((line.front() == ' ' || line.front() == '\t') && !t->head_.headers.empty()) {
    t->head_.headers.extend_last(line.substr(line.find_first_not_of(" \t")));
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    const auto begin = value.find_first_not_of(" \t");
    value = begin == std::string_view::npos ? std::string_view() : value.substr(begin);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->head_.headers.add(std::string(line.substr(0, colon)), std::string(value));
  }
  return n;
}

std::size_t Transfer::on_write(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const std::size_t n = size * count;
  if (!t->head_done_) t->head_complete();
  if (t->own_error_) return 0;  // refused before: the decoder's state no longer follows the body
  if (!t->collect_ && !t->body_waiter_ && t->buffered_.size() >= kPauseAt) {
    t->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  const std::string_view piece(data, n);
  try {
    const bool taken = t->decoder_
                           ? t->decoder_->decode(piece, [t](std::string_view out) { return t->take(out); })
                           : t->take(piece);
    if (!taken) return 0;
  } catch (const std::runtime_error& e) {
    t->own_error_ = HttpError::decode(e, t->current_url());
    return 0;
  }
  t->deliver();
  return n;
}

bool Transfer::take(std::string_view bytes) {
  if (received_ + bytes.size() > body_limit()) {
    own_error_ =
        HttpError(HttpErrorKind::Body,
                  {std::make_exception_ptr(std::runtime_error("the reply body is longer than the limit of " +
                                                              std::to_string(body_limit()) + " bytes"))},
                  current_url());
    return false;
  }
  received_ += bytes.size();
  if (collect_) {
    prefault_ahead(buffered_.size() + bytes.size());
  } else if (buffered_.capacity() - buffered_.size() < bytes.size()) {
    reserve_piece(bytes.size());
  }
  buffered_.append(bytes);
  return true;
}

curl_socket_t Transfer::on_open_socket(void* self, curlsocktype, curl_sockaddr*) {
  auto* t = static_cast<Transfer*>(self);
  auto target = parse_target(t->effective_url());
  if (!target) target = parse_target(t->request_.url);
  if (!target) return CURL_SOCKET_BAD;
  if (const auto at = t->prepared_.find(target_key(*target)); at != t->prepared_.end()) {
    const int fd = at->second;
    t->prepared_.erase(at);
    t->client_->multi()->opened(fd);
    return fd;
  }
  // curl fails this attempt; done() then opens the socket through the connector and starts again.
  t->wanted_ = std::move(target);
  return CURL_SOCKET_BAD;
}

int Transfer::on_socket_option(void*, curl_socket_t, curlsocktype) {
  return CURL_SOCKOPT_ALREADY_CONNECTED;
}

void Transfer::connect_through_hook(HttpTarget target) {
  std::optional<std::chrono::milliseconds> remaining;
  if (const auto& limit = client_->options().total_timeout) {
    remaining = *limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started_);
    if (remaining->count() <= 0) {
      return finish(std::make_exception_ptr(
          HttpError(HttpErrorKind::Request, {std::make_exception_ptr(TimedOut())}, current_url())
              .mark_timed_out()));
    }
  }
  // Opening the stream is the connect phase, which curl's own connect time-out then goes on to bound.
  const auto open_limit =
      remaining ? std::min(*remaining, limits().connect_timeout) : limits().connect_timeout;
  if (++hook_opens_ > kMaxConnectorOpens) {
    return finish(std::make_exception_ptr(
        HttpError(HttpErrorKind::Request,
                  {std::make_exception_ptr(
                      NetError(NetErrorKind::Io, "too many connections opened for one request"))},
                  current_url())
            .mark_connect()));
  }
  auto self = shared_from_this();
  auto opened = [self, target, remaining](int fd, std::exception_ptr failure) {
    if (self->finished_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (failure) {
      // A server key or certificate to be trusted first is no failure of the request: the page asks.
      try {
        std::rethrow_exception(failure);
      } catch (const TrustQuestion&) {
        return self->finish(failure);
      } catch (...) {
      }
      HttpError error(HttpErrorKind::Request, {failure}, self->current_url());
      error.mark_connect();
      return self->finish(std::make_exception_ptr(error));
    }
    self->prepared_[target_key(target)] = fd;
    self->head_ = Head{};
    self->error_text_[0] = 0;
    if (remaining)
      curl_easy_setopt(self->easy_, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::max<std::int64_t>(1, remaining->count())));
    self->client_->multi()->add(self);
  };
  asio::co_spawn(
      strand(),
      open_through_connector(client_->options().connector, std::move(target), open_limit, std::move(opened)),
      asio::bind_cancellation_slot(hook_cancel_.slot(), asio::detached));
}

void Transfer::done(CURLcode result) {
  if (finished_) return;
  if (result == CURLE_COULDNT_CONNECT && wanted_) {
    auto target = std::move(*wanted_);
    wanted_.reset();
    return connect_through_hook(std::move(target));
  }
  // curl can report success for a transfer whose last piece our write callback refused (the server had
  // sent the whole body by then): the refusal still stands, else a cut body would pass as whole.
  if (result == CURLE_OK && !own_error_) {
    reusable_ = true;
    try {
      if (decoder_) decoder_->finish();
    } catch (const std::runtime_error& e) {
      return finish(std::make_exception_ptr(HttpError::decode(e, current_url())));
    }
    return finish(nullptr);
  }
  finish(std::make_exception_ptr(own_error_ ? *own_error_ : error_of(result)));
}

void Transfer::abort(std::exception_ptr error) {
  if (finished_) return;
  auto keep = shared_from_this();
  client_->multi()->remove(*this);
  hook_cancel_.emit(asio::cancellation_type::terminal);
  finish(std::move(error));
}

void Transfer::finish(std::exception_ptr error) {
  finished_ = true;
  watch_.cancel();
  error_ = std::move(error);
  for (const auto& [key, fd] : prepared_) ::close(fd);
  prepared_.clear();
  if (!head_done_) {
    if (error_) {
      settle(head_waiter_, {error_, {}});
    } else {
      head_complete();
    }
  }
  deliver();
}

HttpError Transfer::error_of(CURLcode result) const {
  HttpErrorKind kind = head_done_ ? HttpErrorKind::Body : HttpErrorKind::Request;
  if (result == CURLE_TOO_MANY_REDIRECTS) kind = HttpErrorKind::Redirect;
  if (result == CURLE_BAD_CONTENT_ENCODING) kind = HttpErrorKind::Decode;
  if (result == CURLE_URL_MALFORMAT || result == CURLE_UNSUPPORTED_PROTOCOL) kind = HttpErrorKind::Builder;

  long os_error = 0;
  curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &os_error);
  const std::error_code code =
      os_error ? std::error_code(static_cast<int>(os_error), std::system_category()) : std::error_code();
  std::vector<std::exception_ptr> causes;
  std::string text = error_text_[0] ? std::string(error_text_) : std::string(curl_easy_strerror(result));
  const auto connect = connect_failure(result);
  causes.push_back(
      std::make_exception_ptr(NetError(connect.value_or(NetErrorKind::Io), std::move(text), code)));
  if (code) causes.push_back(std::make_exception_ptr(NetError(NetErrorKind::Io, code.message(), code)));

  HttpError error(kind, std::move(causes), current_url());
  if (result == CURLE_OPERATION_TIMEDOUT) error.mark_timed_out();
  if (connect) error.mark_connect();
  return error;
}

}  // namespace detail

HttpResponse::HttpResponse(std::shared_ptr<detail::Transfer> transfer, std::uint16_t status,
                           HttpHeaders headers, std::string url)
    : transfer_(std::move(transfer)), status_(status), headers_(std::move(headers)), url_(std::move(url)) {}

HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
  if (this != &other) {
    abandon();
    transfer_ = std::move(other.transfer_);
    read_ = other.read_;
    status_ = other.status_;
    headers_ = std::move(other.headers_);
    url_ = std::move(other.url_);
  }
  return *this;
}

HttpResponse::~HttpResponse() {
  abandon();
}

void HttpResponse::abandon() noexcept {
  if (!transfer_) return;
  // Without a turn on the strand: the transfer has finished, and its own end leaves the strand's work there.
  if (read_) return transfer_.reset();
  auto strand = transfer_->strand();
  asio::post(strand, [t = std::move(transfer_)] { t->abort(std::make_exception_ptr(Cancelled())); });
}

asio::awaitable<std::optional<std::string>> HttpResponse::chunk() {
  auto wait = detail::wait_on<std::optional<std::string>>(
      transfer_,
      [](detail::Transfer& t, detail::Waiter<std::optional<std::string>> w) { t.read(false, std::move(w)); });
  auto piece = co_await std::move(wait);
  if (!piece) read_ = true;
  co_return piece;
}

void HttpResponse::recycle(std::string piece) {
  if (!transfer_ || piece.capacity() < detail::kSpareAtLeast) return;
  asio::post(transfer_->strand(),
             [t = transfer_, piece = std::move(piece)]() mutable { t->recycle(std::move(piece)); });
}

asio::awaitable<std::string> HttpResponse::bytes() {
  auto wait = detail::wait_on<std::optional<std::string>>(
      transfer_,
      [](detail::Transfer& t, detail::Waiter<std::optional<std::string>> w) { t.read(true, std::move(w)); });
  auto body = co_await std::move(wait);
  read_ = true;
  co_return body ? std::move(*body) : std::string();
}

asio::awaitable<std::string> HttpResponse::text() {
  auto read = bytes();
  const std::string body = co_await std::move(read);
  co_return decode_body_text(body, headers_.first("Content-Type").value_or(""));
}

asio::awaitable<std::string> HttpResponse::error_text() {
  const std::uint64_t keep = transfer_ ? transfer_->limits().max_error_body : 0;
  std::string body;
  try {
    while (body.size() < keep) {
      auto next = chunk();
      auto piece = co_await std::move(next);
      if (!piece) break;
      body += *piece;
    }
  } catch (const HttpError&) {
  }
  if (body.size() >= keep) {
    body.resize(keep);
    abandon();
  }
  co_return decode_body_text(body, headers_.first("Content-Type").value_or(""));
}

HttpClient::HttpClient(asio::any_io_executor executor, HttpClientOptions options)
    : state_(std::make_shared<detail::HttpClientState>(std::move(executor), std::move(options))) {}

asio::awaitable<HttpResponse> HttpClient::send(HttpRequest request) const {
  auto transfer = std::make_shared<detail::Transfer>(state_, std::move(request));
  auto wait = detail::wait_on<detail::Head>(
      transfer, [](detail::Transfer& t, detail::Waiter<detail::Head> w) { t.start(std::move(w)); });
  detail::Head head = co_await std::move(wait);
  co_return HttpResponse(std::move(transfer), head.status, std::move(head.headers), std::move(head.url));
}

}  // namespace qx::net
