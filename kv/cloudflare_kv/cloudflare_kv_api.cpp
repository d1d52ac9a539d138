/*
 * Builds, sends and judges the requests of the Workers KV REST API. A caller joins account_base
 * and id_segment into a URL, has checked_url parse it and passes it to send; the response then
 * goes to read_reply, which decodes a success or hands a failed reply's body to refuse. Failures
 * of URL parsing, of the HTTP client and of JSON decoding are rethrown as KvError where they are
 * caught.
 */
#include "kv/cloudflare_kv/cloudflare_kv_api.h"

#include "cloudflare/api.h"
#include "net/url.h"
#include "net/url_encode.h"

namespace qx::kv::cloudflare {

std::string id_segment(std::string_view id) {
  if (id == "." || id == "..") throw KvError::url("'" + std::string(id) + "' cannot be a path segment");
  return net::percent_encode(id, net::EncodeSet::Component);
}

CloudflareKvApi::CloudflareKvApi(asio::any_io_executor io, ApiSettings settings)
    : settings_(std::move(settings)), http_(io, [&] {
        // Reads the settings_ member, as the parameter is already moved from; this works because
        // settings_ is declared before http_ and so is built first.
        net::HttpClientOptions o;
        o.trusted_roots_pem = settings_.trusted_roots_pem;
        return o;
      }()) {}

std::string CloudflareKvApi::account_base() const {
  return settings_.origin + "/client/v4/accounts/" + id_segment(settings_.account_id);
}

std::string CloudflareKvApi::checked_url(std::string text) {
  try {
    return net::Url::parse(text).href();
  } catch (const net::UrlError& e) {
    throw KvError::url(e.what());
  }
}

asio::awaitable<net::HttpResponse> CloudflareKvApi::send(std::string method, std::string url,
                                                         std::optional<std::string> body) const {
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.emplace_back("Authorization", "Bearer " + settings_.api_token);
  // Tested before body is moved into the request below; a call without a body gets no content
  // type.
  if (body) request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
  try {
    auto pending_24 = http_.send(std::move(request));
    co_return co_await std::move(pending_24);
  } catch (const net::HttpError& e) {
    throw KvError::http(net::http_failure_summary(e));
  }
}

asio::awaitable<std::string> CloudflareKvApi::body_of(net::HttpResponse& response) {
  try {
    co_return co_await response.bytes();
  } catch (const net::HttpError& e) {
    throw KvError::http(net::http_failure_summary(e));
  }
}

void CloudflareKvApi::refuse(const std::string& body, const net::HttpResponse& response) {
  std::vector<qx::cloudflare::ApiMessage> errors;
  try {
    // A body that is no error envelope, such as an HTML page, is reported as a decode failure
    // instead of by its status.
    errors = qx::cloudflare::read_errors(body);
  } catch (const json::Error& e) {
    throw KvError::http(net::http_failure_summary(net::HttpError::decode(e, response.url())));
  }
  throw KvError::custom(qx::cloudflare::status_and_last_error(response.status(), errors));
}

}  // namespace qx::kv::cloudflare
