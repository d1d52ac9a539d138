#pragma once
// A cpp-httplib server that plays an engine for the clients' tests: each test adds the routes its engine
// answers, and every request is recorded (query, headers, body) for the test to look at.

#include <mutex>
#include <string>
#include <vector>

#include "net/tests/http_server.h"

namespace qx::engines::testing {

struct SeenRequest {
  std::string method;
  std::string path;
  httplib::Params params;
  httplib::Headers headers;
  std::string body;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string("<none>") : it->second;
  }
  bool has_param(const std::string& name) const { return params.count(name) != 0; }
  std::string param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string("<none>") : it->second;
  }
};

class FakeEngine : public net::testing::TestHttpServer {
 public:
  using TestHttpServer::TestHttpServer;
  // A request still arriving (a background cancel or close) must not find the record gone.
  ~FakeEngine() { stop(); }
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  // Wraps a handler so that its request is recorded before it answers.
  template <class Handler>
  httplib::Server::Handler recorded(Handler handler) {
    return [this, handler](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.method, req.path, req.params, req.headers, req.body});
      }
      handler(req, res);
    };
  }
  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  SeenRequest last() const {
    std::lock_guard lock(mutex_);
    return seen_.empty() ? SeenRequest{} : seen_.back();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
};

}  // namespace qx::engines::testing
