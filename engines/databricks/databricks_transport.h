#pragma once
// Every TCLIService call is one Thrift message in one HTTP POST to the warehouse's path, and the reply
// message is the response body. A warehouse that is still starting answers 503 "TEMPORARILY_UNAVAILABLE";
// the send waits and tries again.

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engines/databricks/databricks_error.h"
#include "engines/databricks/tcli_messages.h"
#include "net/http_client.h"

namespace qx::engines {

// The time every wait and deadline of the client reads, so that tests can run minutes of waiting at once.
class DatabricksClock {
 public:
  virtual ~DatabricksClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Ends at once with an error when the awaiting task is cancelled.
  virtual asio::awaitable<void> sleep(std::chrono::milliseconds time) = 0;
};
// The monotonic clock and the io context's timers.
std::shared_ptr<DatabricksClock> steady_databricks_clock();

inline constexpr std::uint32_t kUnavailableAttempts = 60;
inline constexpr std::chrono::seconds kUnavailableWait{5};

// One per connection, shared by the session and every background call still to be made.
struct ThriftHttpTransport {
  ThriftHttpTransport(std::string u, std::string t, net::HttpClient h, std::shared_ptr<DatabricksClock> c)
      : url(std::move(u)), token(std::move(t)), http(std::move(h)), clock(std::move(c)) {}
  const std::string url;
  const std::string token;  // sent only in the authorization header
  net::HttpClient http;
  std::atomic<std::int32_t> next_seq{1};  // wraps as signed 32-bit
  std::shared_ptr<DatabricksClock> clock;
};
using TransportPtr = std::shared_ptr<ThriftHttpTransport>;

// Sends one request body; returns the body of a 2xx reply. Throws DatabricksError (Http, HttpResponse).
asio::awaitable<std::string> databricks_send_thrift(TransportPtr transport, std::string request);

// One call: the message with the next sequence id, the send, and the reply's checks. Throws
// DatabricksError (Thrift, Http, HttpResponse).
template <class Resp, class Req>
asio::awaitable<Resp> databricks_call(TransportPtr transport, std::string method, Req request,
                                      Resp (*read)(thrift::Reader&)) {
  const std::int32_t seq = transport->next_seq.fetch_add(1);
  std::string message;
  try {
    message = tcli::encode_call(method, seq, request);
  } catch (const thrift::ThriftError& e) {
    throw DatabricksError::thrift(e.what());
  }
  auto sending = databricks_send_thrift(transport, std::move(message));
  const std::string reply = co_await std::move(sending);
  tcli::Reply<Resp> decoded;
  try {
    decoded = tcli::decode_reply(reply, read);
  } catch (const tcli::HeaderError& e) {
    throw DatabricksError::thrift(std::string("read message begin: ") + e.what());
  } catch (const thrift::ThriftError& e) {
    throw DatabricksError::thrift(e.what());
  }
  if (decoded.exception)
    throw DatabricksError::thrift("server exception for " + method + ": " + *decoded.exception);
  if (!decoded.response) throw DatabricksError::thrift("no success field in response for " + method);
  co_return std::move(*decoded.response);
}

}  // namespace qx::engines
