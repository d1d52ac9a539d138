// The `fetch` command: one GET or POST through a client of its own, with the client's defaults, holding
// at most the limits of `FetchLimits` (the reply head within a time-out, then a body that keeps coming).

#include <array>
#include <map>

#include "commands/args.h"
#include "commands/bodies.h"
#include "commands/error.h"
#include "commands/reply.h"
#include "json/writer.h"
#include "net/http_client.h"
#include "net/http_headers.h"

namespace qx::commands {
namespace {

constexpr std::array<std::string_view, 2> kMethods = {"GET", "POST"};
constexpr std::array<int, 2> kMethodVariants = {0, 1};

net::HttpRequest read_request(const Call& call) {
  Args args(call);
  net::HttpRequest request;
  const bool post = args.from_source("method", [](json::Source& source) {
    return source.take_tag({kMethods, kMethodVariants, kMethods.size()}) == 1;
  });
  request.method = post ? "POST" : "GET";
  request.url = args.text("url");
  if (args.present("headers")) {
    // One value per name, the last one given.
    const auto headers = args.from_source("headers", [](json::Source& source) {
      std::map<std::string, std::string> headers;
      if (source.peek() != json::Shape::Object) source.refuse("a map");
      source.enter_object();
      std::string_view key;
      for (bool first = true; source.next_key(first, key); first = false) {
        std::string name(key);
        headers[name] = source.take_string("a string");
      }
      source.leave_object();
      return headers;
    });
    request.headers.assign(headers.begin(), headers.end());
  }
  request.body = args.optional_text("body");
  return request;
}

}  // namespace

asio::awaitable<Reply> fetch(Context& ctx, const Call& call) {
  auto request = read_request(call);
  // Error texts come from the client, which never puts a header value (API keys) into them.
  net::HttpClientOptions options;
  options.limits = ctx.fetch_limits;
  std::optional<net::HttpResponse> response;
  try {
    net::HttpClient client(ctx.runtime.executor(), std::move(options));
    auto sending = client.send(std::move(request));
    response.emplace(co_await std::move(sending));
  } catch (const net::HttpError& e) {
    throw CommandError::failed("HTTP request failed: " + std::string(e.what()));
  }
  std::string raw;
  try {
    auto reading = response->bytes();
    raw = co_await std::move(reading);
  } catch (const net::HttpError& e) {
    throw CommandError::failed("Failed to read HTTP response: " + std::string(e.what()));
  }
  const std::string body = net::decode_body_text(raw, response->headers().first("Content-Type").value_or(""));
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("status");
  writer.number(std::uint64_t{response->status()});
  writer.key("body");
  writer.string(body);
  // How long a rate-limited or busy server asks to be left alone, as it wrote it (seconds or a date).
  if (const auto wait = response->headers().first("Retry-After"); wait && !wait->empty()) {
    writer.key("retryAfter");
    writer.string(*wait);
  }
  writer.end_object();
  co_return json_raw(std::move(out));
}

}  // namespace qx::commands
