/*
 * Runs throw-away PostgreSQL clusters for tests by calling the server's own command-line tools
 * through the shell. The constructor makes a temporary directory, fills it with initdb, writes the
 * configuration, hands the files to the postgres account and starts the server; the destructor
 * stops it and deletes the directory. This needs the right to change file owners and switch
 * accounts. The port is chosen once, so configurations stay valid across kill() and start().
 */
#include "pg/testing/server.h"

#include <sys/stat.h>

#include <asio.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qx::pg::testing {
namespace {

// Waits for the command, and on failure puts the log's text into the exception, so a failing test
// shows the tool's own words.
void sh(const std::string& command, const std::string& log) {
  if (std::system(command.c_str()) != 0) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    throw std::runtime_error("failed: " + command + "\n" + text.str());
  }
}

void write_file(const std::string& path, const std::string& content, bool append = false) {
  std::ofstream out(path, append ? std::ios::app : std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::uint16_t free_port() {
  asio::io_context io;
  // Port 0 lets the system choose; closing the acceptor on return frees the port for the server.
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

}  // namespace

std::string require_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value)
    throw std::runtime_error(std::string(name) + " is not set: run the tests with scripts/test.sh");
  return value;
}

PgConfig shared_server_config() {
  PgConfig config;
  config.host = require_env("QX_PG_HOST");
  config.port = static_cast<std::uint16_t>(std::stoi(require_env("QX_PG_PORT")));
  config.user = require_env("QX_PG_USER");
  config.database = "postgres";
  config.application_name = "qx-test";
  config.tls_mode = PgTlsMode::Disabled;
  return config;
}

TestCluster::TestCluster(const Options& options) : bin_(require_env("QX_PG_BIN")) {
  char pattern[] = "/tmp/qx-pgsq-cluster.XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  // mkdtemp gives mode 0700; this lets other accounts enter as well.
  chmod(dir_.c_str(), 0755);
  std::string data = dir_ + "/data";
  std::string log = dir_ + "/setup.log";
  sh("chown postgres: " + dir_, log);
  // The server refuses to run as root, so the cluster belongs to the postgres user.
  sh("runuser -u postgres -- " + bin_ + "/initdb -N -D " + data +
         " -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >" + log + " 2>&1",
     log);
  std::string hba;
  for (const auto& line : options.hba) hba += line + "\n";
  write_file(data + "/pg_hba.conf", hba);
  std::string settings;
  for (const auto& line : options.settings) settings += line + "\n";
  // Appended, because PostgreSQL takes the last value given for a setting, so these override what
  // initdb wrote.
  write_file(data + "/postgresql.conf", settings, true);
  for (const auto& [name, content] : options.files) {
    write_file(data + "/" + name, content);
    chmod((data + "/" + name).c_str(), 0600);
  }
  // The files above were written by the test's own account, so ownership is passed on once they
  // exist and before the server reads them.
  sh("chown -R postgres: " + data, log);
  port_ = free_port();
  start();
}

// -w waits until the server accepts connections, so a test can connect as soon as this returns.
void TestCluster::start() {
  sh("runuser -u postgres -- " + bin_ + "/pg_ctl -D " + dir_ + "/data -l " + dir_ + "/server.log -w -o '-p " +
         std::to_string(port_) + " -k " + dir_ + " -c listen_addresses=127.0.0.1' start >>" + dir_ +
         "/setup.log 2>&1",
     dir_ + "/server.log");
}

void TestCluster::kill() {
  sh("runuser -u postgres -- " + bin_ + "/pg_ctl -D " + dir_ + "/data -m immediate stop >>" + dir_ +
         "/setup.log 2>&1",
     dir_ + "/setup.log");
}

TestCluster::~TestCluster() {
  std::string stop =
      "runuser -u postgres -- " + bin_ + "/pg_ctl -D " + dir_ + "/data -m immediate stop >/dev/null 2>&1";
  // The server may already be down after kill(), so a failing stop is ignored.
  [[maybe_unused]] int ignored = std::system(stop.c_str());
  ignored = std::system(("rm -rf " + dir_).c_str());
}

std::string TestCluster::server_log() const {
  std::ifstream in(dir_ + "/server.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

PgConfig TestCluster::config(const std::string& user) const {
  PgConfig config;
  config.host = "127.0.0.1";
  config.port = port_;
  config.user = user;
  config.database = "postgres";
  config.tls_mode = PgTlsMode::Disabled;
  return config;
}

}  // namespace qx::pg::testing
