/*
 * Carries one encoded Thrift message to the warehouse by HTTP POST and returns the reply body, and
 * supplies the default clock. A single attempt reports any HTTP status as an Answer and turns a
 * net::HttpError into a DatabricksError. The send loop around it retries only the 503 of a
 * starting warehouse, sleeping on the transport's clock, and throws for other failures.
 */
#include "engines/databricks/databricks_transport.h"

#include "net/http_status.h"
#include "support/utf8.h"

namespace qx::engines {
namespace {

class SteadyClock final : public DatabricksClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  asio::awaitable<void> sleep(std::chrono::milliseconds time) override {
    // The timer runs on the awaiting coroutine's own executor, so the clock needs no state and one
    // instance can serve all transports.
    asio::steady_timer timer(co_await asio::this_coro::executor, time);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

struct Answer {
  bool ok = false;
  std::string body;
  std::uint16_t status = 0;
};

// Copies the request into the body instead of moving it, because a retry sends the same bytes
// again.
asio::awaitable<Answer> post(const ThriftHttpTransport& t, const std::string& request) {
  net::HttpRequest r;
  r.method = "POST";
  r.url = t.url;
  r.headers = {{"content-type", "application/x-thrift"}, {"authorization", "Bearer " + t.token}};
  r.body = request;
  Answer a;
  try {
    auto sending = t.http.send(std::move(r));
    net::HttpResponse response = co_await std::move(sending);
    a.status = response.status();
    a.ok = response.success();
    if (a.ok) {
      auto reading = response.bytes();
      a.body = co_await std::move(reading);
      co_return a;
    }
    // A failure body that does not read gives what arrived of it (empty when nothing did).
    auto reading = response.error_text();
    a.body = co_await std::move(reading);
  } catch (const net::HttpError& e) {
    throw DatabricksError::http(e);
  }
  co_return a;
}

}  // namespace

std::shared_ptr<DatabricksClock> steady_databricks_clock() {
  static const auto clock = std::make_shared<SteadyClock>();
  return clock;
}

asio::awaitable<std::string> databricks_send_thrift(TransportPtr transport, std::string request) {
  for (std::uint32_t attempt = 0;;) {
    // With 60 attempts and a 5 second wait after each refusal, the sleeps add up to 300 seconds
    // before this throws.
    if (attempt >= kUnavailableAttempts)
      throw DatabricksError::http_response("warehouse did not become available within the retry window");
    ++attempt;
    auto posting = post(*transport, request);
    Answer a = co_await std::move(posting);
    if (a.ok) co_return std::move(a.body);
    std::string text = utf8_lossy(a.body);
    // Both conditions are needed: a 503 without the marker fails at once.
    if (a.status == 503 && text.find("TEMPORARILY_UNAVAILABLE") != std::string::npos) {
      auto waiting = transport->clock->sleep(kUnavailableWait);
      co_await std::move(waiting);
      continue;
    }
    throw DatabricksError::http_response("HTTP " + net::status_text(a.status) + ": " + text);
  }
}

}  // namespace qx::engines
