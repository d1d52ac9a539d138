#pragma once
// The conventions of every Workers KV REST request: the account base, ids as single path segments, the
// bearer token, compact JSON bodies, and the reading of a reply into its record or into the error of a
// refused call.

#include <asio.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/text_source.h"
#include "kv/cloudflare_kv/cloudflare_kv_replies.h"
#include "kv/error.h"
#include "net/http_client.h"
#include "net/http_summary.h"

namespace qx::kv::cloudflare {

struct ApiSettings {
  std::string origin;  // qx::cloudflare::api_origin()
  std::string account_id;
  std::string api_token;
  std::optional<std::string> trusted_roots_pem;  // the tests' own CA
};

// An id as one path segment: percent-encoded so that "/", "?", "#" and "%" stay inside it. "." and ".."
// cannot be a segment at all and are refused (KvError Url).
std::string id_segment(std::string_view id);

class CloudflareKvApi {
 public:
  CloudflareKvApi(asio::any_io_executor io, ApiSettings settings);

  // The origin, "/client/v4/accounts/" and the account id's segment.
  std::string account_base() const;
  // Checks that the text parses as a URL (KvError Url); gives it back.
  static std::string checked_url(std::string text);

  // Sends with the bearer token; a body goes as "application/json". Throws KvError Http.
  asio::awaitable<net::HttpResponse> send(std::string method, std::string url,
                                          std::optional<std::string> body) const;

  // A 2xx reply decoded as R; otherwise the refusal ("HTTP Status: ..."), from at most the client's
  // max_error_body of its body. Throws KvError.
  template <class R>
  static asio::awaitable<R> read_reply(net::HttpResponse& response);

  // The refusal's text from its error envelope, thrown as KvError.
  [[noreturn]] static void refuse(const std::string& body, const net::HttpResponse& response);

 private:
  static asio::awaitable<std::string> body_of(net::HttpResponse& response);
  template <class R>
  static R decode(const std::string& body, const net::HttpResponse& response);
  ApiSettings settings_;
  net::HttpClient http_;
};

template <class R>
R CloudflareKvApi::decode(const std::string& body, const net::HttpResponse& response) {
  try {
    json::TextSource source(body);
    R record = json::read_value<R>(source);
    source.finish();
    return record;
  } catch (const json::Error& e) {
    throw KvError::http(net::http_failure_summary(net::HttpError::decode(e, response.url())));
  }
}

template <class R>
asio::awaitable<R> CloudflareKvApi::read_reply(net::HttpResponse& response) {
  if (!response.success()) {
    // A refusal's body explains it: its first MiB is enough, and the rest is never read.
    const std::string body = co_await response.error_text();
    refuse(body, response);
  }
  const std::string body = co_await body_of(response);
  co_return decode<R>(body, response);
}

}  // namespace qx::kv::cloudflare
