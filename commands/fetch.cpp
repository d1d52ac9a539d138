// The `fetch` command: one GET or POST through libcurl on the blocking pool.

#include <array>

#include "commands/args.h"
#include "commands/bodies.h"
#include "commands/http_fetch.h"
#include "commands/reply.h"
#include "json/writer.h"

namespace qx::commands {
namespace {

constexpr std::array<std::string_view, 2> kMethods = {"GET", "POST"};
constexpr std::array<int, 2> kMethodVariants = {0, 1};

HttpRequest read_request(const Call& call) {
  Args args(call);
  HttpRequest request;
  request.post = args.from_source("method", [](json::Source& source) {
    return source.take_tag({kMethods, kMethodVariants, kMethods.size()}) == 1;
  });
  request.url = args.text("url");
  if (args.present("headers")) {
    request.headers = args.from_source("headers", [](json::Source& source) {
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
  }
  request.body = args.optional_text("body");
  return request;
}

}  // namespace

asio::awaitable<Reply> fetch(Context& ctx, const Call& call) {
  auto request = read_request(call);
  auto job = [request = std::move(request)] { return http_fetch(request); };
  auto response = co_await ctx.runtime.run_blocking(std::move(job));
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("status");
  writer.number(std::uint64_t{response.status});
  writer.key("body");
  writer.string(response.body);
  writer.end_object();
  co_return json_raw(std::move(out));
}

}  // namespace qx::commands
