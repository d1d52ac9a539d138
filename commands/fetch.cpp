// The `fetch` command: one GET or POST through a client of its own, with the client's defaults, holding
// at most the limits of `FetchLimits`.

#include <array>
#include <map>

#include "commands/args.h"
#include "commands/bodies.h"
#include "commands/error.h"
#include "commands/reply.h"
#include "json/writer.h"
#include "net/http_client.h"
#include "net/http_headers.h"
#include "support/timeout.h"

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

std::string idle_text(std::chrono::steady_clock::duration idle) {
  return "nothing received for " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(idle).count()) + " s";
}

}  // namespace

asio::awaitable<Reply> fetch(Context& ctx, const Call& call) {
  auto request = read_request(call);
  const auto limits = ctx.fetch_limits;
  request.body_limit = limits.max_body;
  // Error texts come from the client, which never puts a header value (API keys) into them.
  std::optional<net::HttpResponse> response;
  try {
    net::HttpClient client(ctx.runtime.executor());
    auto sending = with_timeout(client.send(std::move(request)), limits.idle);
    response.emplace(co_await std::move(sending));
  } catch (const net::HttpError& e) {
    throw CommandError::failed("HTTP request failed: " + std::string(e.what()));
  } catch (const TimedOut&) {
    throw CommandError::failed("HTTP request failed: " + idle_text(limits.idle));
  }
  // Read piece by piece so that the idle limit restarts with every piece that arrives.
  std::string raw;
  try {
    for (;;) {
      auto next = with_timeout(response->chunk(), limits.idle);
      auto piece = co_await std::move(next);
      if (!piece) break;
      raw += *piece;
    }
  } catch (const net::HttpError& e) {
    throw CommandError::failed("Failed to read HTTP response: " + std::string(e.what()));
  } catch (const TimedOut&) {
    response.reset();  // abandons the transfer
    throw CommandError::failed("Failed to read HTTP response: " + idle_text(limits.idle));
  }
  const std::string body = net::decode_body_text(raw, response->headers().first("Content-Type").value_or(""));
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("status");
  writer.number(std::uint64_t{response->status()});
  writer.key("body");
  writer.string(body);
  writer.end_object();
  co_return json_raw(std::move(out));
}

}  // namespace qx::commands
