/*
 * Gives MySQL adapter tests a fresh database on a real server. SetUp() creates it through a
 * connection that names no database, the helpers block on the runtime to run SQL in it, and
 * TearDown() drops it.
 */
#pragma once
// Connections to the real MariaDB of the test run (QX_MARIADB_*), each test in a database of its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "db/mysql/connection.h"
#include "db/testing/error_text.h"
#include "support/runtime.h"

namespace qx::db::testing {

inline std::string require_env(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to empty text counts as missing.
  if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set: start the test servers first");
  return v;
}

inline settings::MySqlConfig mariadb_config() {
  settings::MySqlConfig c;
  c.host = require_env("QX_MARIADB_HOST");
  c.port = static_cast<std::uint16_t>(std::stoi(require_env("QX_MARIADB_PORT")));
  c.user = require_env("QX_MARIADB_USER");
  c.password = require_env("QX_MARIADB_PASSWORD");
  return c;
}

class MariaDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto admin = open(mariadb_config());
    // The process id keeps test processes running side by side apart; tests within one process
    // reuse the name, so a leftover is dropped first.
    db_ = "qx_mysql_" + std::to_string(::getpid());
    run(admin, "DROP DATABASE IF EXISTS " + db_);
    run(admin, "CREATE DATABASE " + db_ + " CHARACTER SET utf8mb4");
  }
  void TearDown() override {
    // The name is empty if SetUp() failed to connect, and then there is nothing to drop.
    if (!db_.empty()) run(open(mariadb_config()), "DROP DATABASE IF EXISTS " + db_);
  }

  settings::MySqlConfig config() const {
    auto c = mariadb_config();
    c.database = db_;
    return c;
  }
  std::shared_ptr<MySqlConnection> open(settings::MySqlConfig c, bool trim = false) {
    return rt.block_on(mysql_open(rt, std::move(c), trim));
  }
  std::shared_ptr<MySqlConnection> open() { return open(config()); }
  void run(const std::shared_ptr<MySqlConnection>& c, std::string sql) {
    rt.block_on(MySqlAdapter::execute(c, std::move(sql)));
  }
  RowList select(const std::shared_ptr<MySqlConnection>& c, std::string sql) {
    return rt.block_on(MySqlAdapter::select(c, std::move(sql)));
  }
  SqlValue one(const std::shared_ptr<MySqlConnection>& c, std::string sql) {
    // Throws if the query gave no row, which fails the test.
    return select(c, std::move(sql)).at(0).at(0);
  }

  Runtime rt{2, 2};
  std::string db_;
};

}  // namespace qx::db::testing
