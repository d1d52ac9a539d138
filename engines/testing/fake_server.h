#pragma once
// A cpp-httplib server that plays an engine for the clients' tests: each test adds the routes its engine
// answers, and every request is recorded (query, headers, body) for the test to look at.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "net/testing/http_server.h"

namespace qx::engines::testing {

struct SeenRequest {
  std::string method;
  std::string path;
  httplib::Params params;
  httplib::Headers headers;
  std::string body;
  // The request line's target as sent: the path and query still encoded.
  std::string target;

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
        seen_.push_back({req.method, req.path, req.params, req.headers, req.body, req.target});
      }
      handler(req, res);
    };
  }
  using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;
  // A recorded handler that answers with whatever the test set last (answer_with, reply); with nothing set,
  // an empty 200.
  httplib::Server::Handler answered() {
    return recorded([this](const httplib::Request& req, httplib::Response& res) {
      Answer answer;
      {
        std::lock_guard lock(mutex_);
        answer = answer_;
      }
      if (answer) answer(req, res);
    });
  }
  void answer_with(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  void reply(int status, std::string body, std::string type) {
    answer_with([=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, type);
    });
  }

  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  SeenRequest last() const {
    std::lock_guard lock(mutex_);
    return seen_.empty() ? SeenRequest{} : seen_.back();
  }
  void forget() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
  Answer answer_;
};

}  // namespace qx::engines::testing
