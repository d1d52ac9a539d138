/*
 * Lets a synchronous test drive the asynchronous client against a fake warehouse on the loopback
 * address. The fixture builds a config from the fake's port, and its helpers block on coroutines
 * in the runtime until they finish. Failures come back as message strings, so a test can compare
 * them directly.
 */
#pragma once
// A client test's warehouse, clock and runtime, and the coroutines the tests block on.

#include <gtest/gtest.h>

#include "engines/databricks/databricks_client.h"
#include "engines/databricks/testing/fake_warehouse.h"
#include "engines/databricks/testing/test_clock.h"

namespace qx::engines::testing {

using tcli::testing::Answer;
using tcli::testing::Call;
using tcli::testing::ok;

// Parameters are taken by value, so they live in the coroutine frame across suspensions. The lock
// is held until the statement has finished, and being a local it is released before the frame's
// reference to the client goes.
inline asio::awaitable<DatabricksQueryResult> run_locked(DatabricksClientPtr client, std::string sql) {
  auto locking = client->mutex.lock();
  auto lock = co_await std::move(locking);
  auto running = databricks_run_statement(*client, std::move(sql));
  co_return co_await std::move(running);
}

// Lets go of the client on an io thread, as a closing window does.
inline asio::awaitable<void> release(DatabricksClientPtr client) {
  client.reset();
  co_return;
}

class DatabricksTest : public ::testing::Test {
 protected:
  settings::DatabricksConfig config() const {
    settings::DatabricksConfig c;
    c.protocol = settings::HttpProtocol::Http;
    c.host = "127.0.0.1";
    c.port = static_cast<std::uint16_t>(fake.port());
    c.http_path = "/sql/1.0/warehouses/w";
    c.auth.value = settings::DatabricksAuth::Token{"dapi-secret"};
    return c;
  }
  DatabricksClientPtr connect() { return connect(config()); }
  DatabricksClientPtr connect(settings::DatabricksConfig c) {
    return rt.block_on(databricks_connect(rt, c, clock));
  }
  template <class F>
  std::string failure(F run) {
    // Only DatabricksError becomes text; any other exception passes through to the test. A run
    // that succeeds returns the marker below.
    try {
      run();
    } catch (const DatabricksError& e) {
      return e.what();
    }
    return "<no failure>";
  }
  std::string connect_failure(settings::DatabricksConfig c) {
    return failure([&] { connect(std::move(c)); });
  }
  std::string connect_failure() { return connect_failure(config()); }
  DatabricksQueryResult run(const DatabricksClientPtr& client, std::string sql) {
    return rt.block_on(run_locked(client, std::move(sql)));
  }
  std::string run_failure(const DatabricksClientPtr& client, std::string sql) {
    return failure([&] { run(client, std::move(sql)); });
  }

  // Members are destroyed in reverse order, so the runtime goes last and still exists while the
  // fake stops serving.
  Runtime rt{2, 2};
  tcli::testing::FakeWarehouse fake;
  std::shared_ptr<tcli::testing::TestClock> clock = std::make_shared<tcli::testing::TestClock>();
};

}  // namespace qx::engines::testing
