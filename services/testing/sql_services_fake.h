#pragma once
// One fake server for the five JSON-over-HTTP SQL services, written from their API descriptions: remote
// Turso's pipeline, rqlite's /db/* and /status (Basic credentials checked) and D1's raw query run their
// statements on one in-memory SQLite database; Workers Analytics Engine and R2 SQL answer their catalog
// statements from a fixed catalog and anything else with the body a test scripts. Bearer tokens are checked
// everywhere; every request is recorded.

#include <sqlite3.h>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "engines/testing/fake_server.h"

namespace qx::services::testing {

struct SqlServicesOptions {
  std::string token = "secret-token";
  std::optional<std::pair<std::string, std::string>> basic;  // rqlite's user and password, when checked
  std::size_t threads = 128;                                 // requests served at once
};

// What f() throws, as its text, or "<succeeded>".
inline std::string failure_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<succeeded>";
}

namespace detail {
// What the handlers use, in a base listed before the server's, so that it outlives the server's threads.
struct SqlServicesState {
  ~SqlServicesState();
  SqlServicesOptions options_;
  sqlite3* db_ = nullptr;
  std::mutex db_mutex_;
  mutable std::mutex script_mutex_;
  std::pair<int, std::string> wae_{200, R"({"meta":[],"data":[]})"};
  std::pair<int, std::string> r2_{200, R"({"result":{"schema":[],"rows":[]}})"};
  std::condition_variable arrived_;
  std::size_t hold_ = 0;
  std::size_t waiting_ = 0;
  bool together_ = false;
  std::size_t in_flight_ = 0;
  std::size_t most_ = 0;
};
}  // namespace detail

class SqlServicesFake : private detail::SqlServicesState, public engines::testing::FakeEngine {
 public:
  explicit SqlServicesFake(SqlServicesOptions options = {});
  SqlServicesFake(SqlServicesOptions options, const net::testing::PemPair& tls);
  ~SqlServicesFake();
  using engines::testing::FakeEngine::port;
  using engines::testing::FakeEngine::start;

  // Runs statements on the shared database (setting up a test's tables).
  void run(const std::string& sql);
  std::int64_t count(const std::string& table);
  // The status and JSON body that Workers Analytics Engine or R2 SQL answer to any statement.
  void wae_reply(int status, std::string body);
  void r2_reply(int status, std::string body);
  // Holds every request until `n` requests wait together (or 10 s pass); 0 turns it off. Returns whether
  // the last wait saw all of them.
  void hold_until(std::size_t n);
  bool held_together() const;
  // The most requests its handlers have served at once.
  std::size_t most_at_once() const;

 private:
  void routes();
  // Counts a request in flight until the returned guard goes, after holding it as hold_until says.
  std::shared_ptr<void> enter();
};

}  // namespace qx::services::testing
