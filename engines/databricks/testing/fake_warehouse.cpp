/*
 * Plays the server side of the client's calls: construction installs default handlers and one
 * catch-all POST route, then starts the server. Each request is decoded, recorded, and answered by
 * the handler registered for its method. Handlers run on server threads while the test reads or
 * replaces state, so mutex_ guards both the call list and the handler map, and changed_ wakes
 * tests that wait for a call.
 */
#include "engines/databricks/testing/fake_warehouse.h"

#include <chrono>

namespace qx::engines::tcli::testing {

std::string Call::statement() const {
  if (method != "ExecuteStatement") return {};
  return req.at(2).bytes();
}

FakeWarehouse::FakeWarehouse() {
  start();
}
FakeWarehouse::FakeWarehouse(const net::testing::PemPair& tls) : server_(tls) {
  start();
}

// The defaults are set without the lock, which works only because server_.start() comes last and
// no request can arrive before it.
void FakeWarehouse::start() {
  handlers_["OpenSession"] = [](const Call& c) {
    TOpenSessionResp r;
    r.server_protocol_version = 0xA508;
    r.session_handle = kSession;
    return ok(c, r);
  };
  handlers_["ExecuteStatement"] = [](const Call& c) { return ok(c, finished_statement()); };
  handlers_["GetOperationStatus"] = [](const Call& c) {
    TGetOperationStatusResp r;
    r.operation_state = 2;
    return ok(c, r);
  };
  handlers_["CloseOperation"] = [](const Call& c) { return ok(c, TCloseResp{}); };
  handlers_["CloseSession"] = [](const Call& c) { return ok(c, TCloseResp{}); };
  server_.server().Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    Call call;
    // A body that cannot be decoded is answered with 400 and never recorded, so it does not show
    // up in calls().
    try {
      auto message = read_message(req.body);
      call.method = message.name;
      call.seq = message.seq;
      call.req = message.body.at(1);
    } catch (const std::exception& e) {
      res.status = 400;
      res.set_content(std::string("undecodable request: ") + e.what(), "text/plain");
      return;
    }
    call.path = req.path;
    call.authorization = req.get_header_value("Authorization");
    call.content_type = req.get_header_value("Content-Type");
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
      // Copied under the lock, so on() may replace the entry while this copy runs. An unknown
      // method yields an empty handler, answered with 500 below.
      handler = handlers_[call.method];
    }
    changed_.notify_all();
    // Runs outside the lock, so a handler may block or call on() and calls() without deadlock. The
    // call is already recorded by then, so a waiter can see it before its reply is sent.
    Answer a = handler ? handler(call) : Answer{500, "no handler for " + call.method};
    res.status = a.status;
    res.set_content(a.body, a.status == 200 ? "application/x-thrift" : "text/plain");
  });
  server_.start();
}

void FakeWarehouse::on(const std::string& method, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[method] = std::move(handler);
}

std::vector<Call> FakeWarehouse::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeWarehouse::methods() const {
  std::vector<std::string> out;
  for (const auto& c : calls()) out.push_back(c.method);
  return out;
}

std::vector<std::string> FakeWarehouse::statements() const {
  std::vector<std::string> out;
  for (const auto& c : calls())
    if (c.method == "ExecuteStatement") out.push_back(c.statement());
  return out;
}

// The predicate runs with mutex_ held, so it must use the vector it is given; calling calls() or
// on() from it would lock the mutex twice. Returns false if the condition still fails after ten
// seconds.
bool FakeWarehouse::wait_for(const std::function<bool(const std::vector<Call>&)>& done) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return done(calls_); });
}

bool FakeWarehouse::wait_for_method(const std::string& method, std::size_t count) const {
  // Counts every call of the method since construction, not just those made after the wait began.
  return wait_for([&](const std::vector<Call>& calls) {
    std::size_t n = 0;
    for (const auto& c : calls) n += c.method == method;
    return n >= count;
  });
}

}  // namespace qx::engines::tcli::testing
