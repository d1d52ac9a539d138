/*
 * Builds, signs and sends S3 requests and reports what goes wrong as S3Failure. A request passes
 * through target, which picks host and path, then sign, which completes the headers, then send; a
 * reply outside 2xx ends in a throw, and a listing's body is parsed from XML. A file body leaves
 * this path after signing and is uploaded by a blocking job on the thread pool. The constructor
 * only takes the endpoint apart, and a bad one is kept in endpoint_error_ until target throws it.
 */
#include "kv/s3/s3_client.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <limits>

#include "kv/s3/s3_upload.h"
#include "net/http_status.h"
#include "net/http_summary.h"
#include "net/url.h"
#include "support/runtime.h"

namespace qx::kv::s3 {
namespace {

// Enough of an error reply to hold its document; the rest is not read.
constexpr std::size_t kErrorBodyLimit = 1 << 20;

bool is_lower_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The encoded path of a key. A segment of only dots is sent with its dots escaped, so that no one on the
// way (curl included) resolves it as "." or ".." and so names another key.
std::string encode_key_path(const std::string& key) {
  std::string out;
  std::size_t start = 0;
  // Splits at each slash and keeps empty segments, since "a//b" and "a/b" are different keys.
  // "a/../b" becomes "a/%2E%2E/b", and a trailing slash survives.
  for (;;) {
    const std::size_t slash = key.find('/', start);
    const std::string segment =
        key.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (segment == "." || segment == "..") {
      for (std::size_t i = 0; i < segment.size(); ++i) out += "%2E";
    } else {
      out += s3_uri_encode(segment, false);
    }
    if (slash == std::string::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

// The source text of a refused reply: the service's error code and message, else the status itself.
std::string refusal_text(std::uint16_t status, const std::string& body) {
  // An error document without a code is treated like no document, so the text then falls back to
  // the status.
  if (auto doc = parse_error_document(body); doc && !doc->code.empty()) {
    return "service error: " + doc->code + (doc->message.empty() ? "" : ": " + doc->message);
  }
  return "service error: unhandled reply " + net::status_text(status);
}

S3Failure transport_failure(const net::HttpError& e) {
  // The empty status is how a caller tells a transport failure from a refusal by the service.
  return S3Failure(std::nullopt, net::http_failure_summary(e));
}

asio::awaitable<std::string> read_limited(net::HttpResponse& response) {
  std::string body;
  while (body.size() < kErrorBodyLimit) {
    auto piece = co_await response.chunk();
    if (!piece) break;
    body += *piece;
  }
  // The limit is tested before each chunk, so the last one can overshoot it and is cut back here.
  if (body.size() > kErrorBodyLimit) body.resize(kErrorBodyLimit);
  co_return body;
}

// Reads a non-2xx reply's error document and throws it.
asio::awaitable<void> throw_refusal(net::HttpResponse& response) {
  // This coroutine ends in a throw on every path, so code after co_await throw_refusal runs only
  // when the reply was a success.
  std::string body;
  try {
    // The assignment happens only after a complete read, so a connection lost midway leaves body
    // empty and not half a document.
    body = co_await read_limited(response);
  } catch (const net::HttpError&) {
    // The status alone then describes the refusal.
  }
  throw S3Failure(response.status(), refusal_text(response.status(), body));
}

asio::awaitable<std::string> read_reply_body(net::HttpResponse& response) {
  try {
    co_return co_await response.bytes();
  } catch (const net::HttpError& e) {
    // The head has already come, so this failure carries the reply's own status, which is a 2xx
    // one for the listings. A status in S3Failure therefore does not by itself mean a refusal.
    throw S3Failure(response.status(), "the reply could not be read: " + net::http_failure_summary(e));
  }
}

}  // namespace

// Where a request goes. The signature covers host and path while url is what is sent, so all three
// must be derived together.
struct S3Client::Target {
  std::string url;   // scheme, authority, path and query as sent
  std::string host;  // the Host header
  std::string path;  // encoded, as signed
};

// A request ready to send; the headers already include Authorization, so changing a signed one
// afterwards would invalidate it.
struct S3Client::Signed {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
};

bool bucket_fits_host(const std::string& bucket, bool tls) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  if (!is_lower_alnum(bucket.front()) || !is_lower_alnum(bucket.back())) return false;
  char previous = 0;
  for (char c : bucket) {
    if (!is_lower_alnum(c) && c != '-' && c != '.') return false;
    // Over TLS any dot rules the name out. Otherwise this line and the next refuse "..", "-." and
    // ".-", so that each label begins and ends with a letter or digit: "my.logs" fits plain http
    // but not https.
    if (c == '.' && (tls || previous == '.' || previous == '-')) return false;
    if (c == '-' && previous == '.') return false;
    previous = c;
  }
  return !net::ends_in_number(bucket);
}

// The lambda for http_ reads config_, not the parameter, which has been moved from by then. This
// works because the class declares config_ before http_; members are built in declaration order,
// whatever the order written here.
S3Client::S3Client(asio::any_io_executor io, asio::thread_pool::executor_type blocking, S3ClientConfig config)
    : blocking_(std::move(blocking)), config_(std::move(config)), http_(io, [&] {
        net::HttpClientOptions o;
        o.tls_verify = config_.tls_verify;
        o.trusted_roots_pem = config_.trusted_roots_pem;
        return o;
      }()) {
  try {
    const net::Url url = net::Url::parse(config_.endpoint);
    if (url.scheme() != "http" && url.scheme() != "https") {
      endpoint_error_ = "the endpoint is not an http or https URL";
    } else {
      scheme_ = url.scheme();
      authority_ = url.host();
      // Trailing slashes go because target adds its own: an endpoint path "/s3/" is kept as "/s3"
      // and "/" as nothing, which avoids a double slash in the signed path.
      base_path_ = url.pathname();
      while (!base_path_.empty() && base_path_.back() == '/') base_path_.pop_back();
      const auto& host = url.host_part();
      // An IP address cannot take a bucket label in front, and names under localhost are treated
      // alike, so these keep the bucket in the path.
      path_style_ = !host || host->kind != net::HostKind::Domain || url.hostname() == "localhost" ||
                    url.hostname().ends_with(".localhost");
    }
  } catch (const net::UrlError& e) {
    endpoint_error_ = std::string("the endpoint is not a URL: ") + e.what();
  }
}

S3Client::~S3Client() = default;

std::string S3Client::debug_string() const {
  return "S3Client { endpoint: \"" + config_.endpoint + "\", region: \"" + config_.region +
         "\", access_key: \"" + config_.access_key + "\" }";
}

S3Client::Target S3Client::target(const std::string* bucket, const std::string* key) const {
  if (endpoint_error_) throw S3Failure(std::nullopt, *endpoint_error_);
  Target t;
  t.host = authority_;
  t.path = base_path_;
  if (bucket) {
    // With authority "host:9000" and bucket "photos", the first branch gives host
    // "photos.host:9000" and path "/", the second keeps the host and gives "/photos/". The choice
    // is made per bucket, so one client can use both forms.
    if (!path_style_ && bucket_fits_host(*bucket, scheme_ == "https")) {
      t.host = *bucket + "." + authority_;
    } else {
      t.path += "/" + s3_uri_encode(*bucket, false);
    }
  }
  // Added even without a key, so that listing the buckets of an endpoint with no path asks for "/"
  // and not for an empty path.
  t.path += "/";
  if (key) t.path += encode_key_path(*key);
  t.url = scheme_ + "://" + t.host + t.path;
  return t;
}

S3Client::Signed S3Client::sign(const std::string& method, const Target& target,
                                std::vector<std::pair<std::string, std::string>> query,
                                std::vector<std::pair<std::string, std::string>> headers,
                                std::string payload_hash) const {
  // The clock is read once, because the x-amz-date header and the signature must carry the same
  // time.
  const std::string date = amz_date(std::chrono::system_clock::now());
  headers.emplace_back("Host", target.host);
  headers.emplace_back("x-amz-date", date);
  headers.emplace_back("x-amz-content-sha256", payload_hash);
  // Host, date and payload hash have to be in headers before this point to be signed.
  // Authorization is added after it, as a signature cannot cover itself.
  const RequestToSign request{method, target.path, query, headers, std::move(payload_hash)};
  const SigningKey key{config_.access_key, config_.secret_key, config_.region};
  headers.emplace_back("Authorization", sigv4_authorization(request, key, date));
  // The query is sent in the canonical form that signature version 4 signs, whatever order the
  // caller gave. It is moved only now because the signing above still needed it.
  const std::string q = s3_canonical_query(std::move(query));
  return {q.empty() ? target.url : target.url + "?" + q, std::move(headers)};
}

asio::awaitable<net::HttpResponse> S3Client::send(net::HttpRequest request) const {
  try {
    auto pending_1 = http_.send(std::move(request));
    // The wait must be inside the try: handing the awaitable back unawaited would let its
    // HttpError surface in the caller unconverted.
    co_return co_await std::move(pending_1);
  } catch (const net::HttpError& e) {
    throw transport_failure(e);
  }
}

asio::awaitable<BucketsPage> S3Client::list_buckets(std::optional<std::string> continuation_token) const {
  std::vector<std::pair<std::string, std::string>> query;
  // Without a token the listing starts at the first page; later pages pass the token of the page
  // before.
  if (continuation_token) query.emplace_back("continuation-token", *continuation_token);
  auto s = sign("GET", target(nullptr, nullptr), std::move(query), {}, payload_sha256(""));
  auto pending_2 = send({"GET", std::move(s.url), std::move(s.headers), std::nullopt, std::nullopt});
  auto response = co_await std::move(pending_2);
  if (!response.success()) co_await throw_refusal(response);
  const std::string body = co_await read_reply_body(response);
  try {
    co_return parse_list_buckets(body);
  } catch (const S3XmlError& e) {
    throw S3Failure(response.status(), std::string("unreadable reply: ") + e.what());
  }
}

// The strings are taken by value so that the coroutine's own frame holds them across each
// suspension, even when the caller's arguments are gone.
asio::awaitable<ObjectsPage> S3Client::list_objects_v2(std::string bucket, std::optional<std::string> prefix,
                                                       std::int32_t max_keys,
                                                       std::optional<std::string> continuation_token) const {
  std::vector<std::pair<std::string, std::string>> query{{"list-type", "2"},
                                                         {"max-keys", std::to_string(max_keys)}};
  if (prefix) query.emplace_back("prefix", *prefix);
  if (continuation_token) query.emplace_back("continuation-token", *continuation_token);
  auto s = sign("GET", target(&bucket, nullptr), std::move(query), {}, payload_sha256(""));
  auto pending_3 = send({"GET", std::move(s.url), std::move(s.headers), std::nullopt, std::nullopt});
  auto response = co_await std::move(pending_3);
  if (!response.success()) co_await throw_refusal(response);
  const std::string body = co_await read_reply_body(response);
  try {
    // Parsing sits in its own try, after the body is read, so an unreadable document is told apart
    // from a broken transfer.
    co_return parse_list_objects(body);
  } catch (const S3XmlError& e) {
    throw S3Failure(response.status(), std::string("unreadable reply: ") + e.what());
  }
}

asio::awaitable<bool> S3Client::object_exists(std::string bucket, std::string key) const {
  auto s = sign("HEAD", target(&bucket, &key), {}, {}, payload_sha256(""));
  auto pending = send({"HEAD", std::move(s.url), std::move(s.headers), std::nullopt, std::nullopt});
  auto response = co_await std::move(pending);
  // A HEAD reply has no body, so a refusal is told by its status alone.
  if (response.success()) co_return true;
  // With no body there is no error code either, so a missing bucket and a missing key both come
  // out as false.
  if (response.status() == 404) co_return false;
  throw S3Failure(response.status(), refusal_text(response.status(), ""));
}

asio::awaitable<net::HttpResponse> S3Client::get_object(std::string bucket, std::string key) const {
  auto s = sign("GET", target(&bucket, &key), {}, {}, payload_sha256(""));
  // The object's bytes as stored: one stored with a Content-Encoding (gzip) comes back still encoded.
  net::HttpRequest request{"GET", std::move(s.url), std::move(s.headers), std::nullopt, std::nullopt};
  request.identity_encoding = true;
  // An object goes to a file at any size; the readers that hold one whole bound it themselves.
  request.body_limit = std::numeric_limits<std::uint64_t>::max();
  auto pending_4 = send(std::move(request));
  auto response = co_await std::move(pending_4);
  if (!response.success()) co_await throw_refusal(response);
  co_return response;
}

asio::awaitable<void> S3Client::put_object(PutObjectRequest request) const {
  // Covers the steps before the upload takes over the descriptor, such as target throwing for an
  // unusable endpoint. With -1, as for a text body, there is nothing to close.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{-1};
  if (auto* file = std::get_if<FileBody>(&request.body)) closer.fd = file->fd;

  std::vector<std::pair<std::string, std::string>> headers;
  if (request.content_type) headers.emplace_back("Content-Type", *request.content_type);
  // Metadata joins the headers before signing, so it is handed to the signature with the rest.
  for (const auto& [name, value] : request.metadata) headers.emplace_back("x-amz-meta-" + name, value);
  const Target t = target(&request.bucket, &request.key);

  if (auto* text = std::get_if<std::string>(&request.body)) {
    // The hash is taken here because the text is moved into the request on the next line.
    auto s = sign("PUT", t, {}, std::move(headers), payload_sha256(*text));
    auto pending_5 = send({"PUT", std::move(s.url), std::move(s.headers), std::move(*text), std::nullopt});
    auto response = co_await std::move(pending_5);
    if (!response.success()) co_await throw_refusal(response);
    co_return;
  }

  FileBody file = std::get<FileBody>(request.body);
  closer.fd = -1;  // the upload owns it from here
  // A real payload hash would mean reading the whole file before the first header could go out, so
  // a file is sent under the marker for an unsigned payload.
  auto s = sign("PUT", t, {}, std::move(headers), std::string(kUnsignedPayload));
  // Set when this task ends first (cancelled): the transfer then stops at its next progress check.
  auto abort = std::make_shared<std::atomic<bool>>(false);
  // The flag is shared because a job on the pool can outlive this coroutine's frame. It is set on
  // a normal return too, when the transfer is already over and the flag no longer matters.
  struct Abort {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Abort() { flag->store(true); }
  } stop_on_exit{abort};
  // Everything is captured by value, config_ included, because after a cancellation the job may
  // still run when this frame, or even the client, is gone.
  auto job = [url = std::move(s.url), headers = std::move(s.headers), file, config = config_,
              abort = std::shared_ptr<const std::atomic<bool>>(abort)] {
    return upload_file_blocking(url, headers, file, config, abort);
  };
  auto pending_6 = run_blocking(blocking_, std::move(job));
  const UploadReply reply = co_await std::move(pending_6);
  // The upload returns a plain status and body, not an HttpResponse, so the refusal is built here
  // and not by throw_refusal.
  if (reply.status < 200 || reply.status > 299)
    throw S3Failure(reply.status, refusal_text(reply.status, reply.body));
}

asio::awaitable<void> S3Client::delete_object(std::string bucket, std::string key) const {
  auto s = sign("DELETE", target(&bucket, &key), {}, {}, payload_sha256(""));
  auto pending_7 = send({"DELETE", std::move(s.url), std::move(s.headers), std::nullopt, std::nullopt});
  auto response = co_await std::move(pending_7);
  // S3 answers the delete of a missing key with success, so returning normally does not prove that
  // the key existed.
  if (!response.success()) co_await throw_refusal(response);
}

}  // namespace qx::kv::s3
