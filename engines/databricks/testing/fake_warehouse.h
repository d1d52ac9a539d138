#pragma once
// A SQL warehouse for the tests, on 127.0.0.1 over HTTP or HTTPS: every POST is decoded as a TCLIService
// call, recorded, and answered by the handler of its method. The defaults open a session, finish every
// statement at once without rows, and accept every close.

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engines/databricks/testing/tcli_writer.h"
#include "net/testing/http_server.h"

namespace qx::engines::tcli::testing {

struct Call {
  std::string method;
  std::int32_t seq = 0;
  Value req;  // the call's request struct
  std::string path;
  std::string authorization;
  std::string content_type;
  // The statement text of an ExecuteStatement; empty for other calls.
  std::string statement() const;
};

struct Answer {
  int status = 200;
  std::string body;
};

// A reply to `call` holding `response`.
template <class Resp>
Answer ok(const Call& call, const Resp& response) {
  return {200, reply_message(call.method, call.seq, response)};
}

class FakeWarehouse {
 public:
  using Handler = std::function<Answer(const Call&)>;

  FakeWarehouse();
  explicit FakeWarehouse(const net::testing::PemPair& tls);
  // Serves no more, and waits for the handlers still running, before the calls and handlers go: a client's
  // background CloseOperation or CloseSession may arrive while the test is ending.
  ~FakeWarehouse() { server_.stop(); }
  FakeWarehouse(const FakeWarehouse&) = delete;
  FakeWarehouse& operator=(const FakeWarehouse&) = delete;

  void on(const std::string& method, Handler handler);
  int port() const { return server_.port(); }

  std::vector<Call> calls() const;
  std::vector<std::string> methods() const;
  std::vector<std::string> statements() const;
  // Waits (at most 10 s) until `done` holds for the calls seen so far.
  bool wait_for(const std::function<bool(const std::vector<Call>&)>& done) const;
  bool wait_for_method(const std::string& method, std::size_t count = 1) const;

 private:
  void start();

  net::testing::TestHttpServer server_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Call> calls_;
  std::map<std::string, Handler> handlers_;
};

}  // namespace qx::engines::tcli::testing
