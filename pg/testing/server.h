#pragma once

// Test helpers for talking to real PostgreSQL servers: the shared one that the test command starts, and
// throw-away clusters with their own pg_hba.conf and TLS files.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pg/config.h"

namespace qx::pg::testing {

// The variable's value; throws (failing the test) when the test command did not set it.
std::string require_env(const char* name);

// Settings for the shared server, as its superuser, without TLS.
PgConfig shared_server_config();

class TestCluster {
 public:
  struct Options {
    std::vector<std::string> hba;                            // the whole pg_hba.conf
    std::vector<std::string> settings;                       // appended to postgresql.conf
    std::vector<std::pair<std::string, std::string>> files;  // written into the data folder, mode 0600
  };
  explicit TestCluster(const Options& options);
  ~TestCluster();
  TestCluster(const TestCluster&) = delete;
  TestCluster& operator=(const TestCluster&) = delete;

  std::uint16_t port() const { return port_; }
  // Stops the server at once, as a crash would, and starts it again on the same port.
  void kill();
  void start();
  std::string server_log() const;
  PgConfig config(const std::string& user = "postgres") const;

 private:
  std::string bin_;
  std::string dir_;
  std::uint16_t port_ = 0;
};

}  // namespace qx::pg::testing
