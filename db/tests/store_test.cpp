/*
 * Checks what a label yields when connects, removals and lookups overlap. Connects run in the
 * background on one runtime and hand their outcome to a future, while a gated opener, where a test
 * uses one, fixes the moment at which its connect may finish. Tests that need an overlap wait for
 * the opener to start, act on the store, and only then open the gate. A weak pointer to the SQLite
 * connection that was made shows whether its owners have let it go.
 */
#include "db/store.h"

#include <gtest/gtest.h>

#include <future>

#include "db/dispatch.h"
#include "db/result_names.h"
#include "db/sqlite/connection.h"
#include "result/error.h"

namespace qx::db {
namespace {

// An opener that reports when it has started and then waits until the test opens its gate.
struct GatedOpen {
  // gate must be declared before held, because held takes its lock from gate during construction.
  // The gate is therefore shut before any opener can run.
  explicit GatedOpen(Runtime& rt, bool fail = false) : runtime(rt), held(*gate.try_lock()), fail(fail) {}

  ConnectionStore::Opener opener() {
    return [this]() -> asio::awaitable<DatabaseConnection> {
      // A promise can be set only once, so one GatedOpen serves a single connect.
      started.set_value();
      co_await gate.lock();
      if (fail) throw DatabaseError::sqlite("unable to open database file");
      auto opening = sqlite_open(runtime, ":memory:", false, std::nullopt);
      auto c = co_await std::move(opening);
      // Held weakly, so this record does not prolong the connection's life. It stays empty when
      // fail is set, since the throw comes first.
      made = c;
      co_return DatabaseConnection(c);
    };
  }
  void wait_started() { started.get_future().wait(); }
  void open_gate() { held.unlock(); }

  Runtime& runtime;
  AsyncMutex gate;
  AsyncLock held;
  bool fail;
  std::promise<void> started;
  std::weak_ptr<SqliteConnection> made;
};

class Store : public ::testing::Test {
 protected:
  // Runs a connect in the background; the future holds its outcome (null on success).
  std::future<std::exception_ptr> start_connect(std::string label, ConnectionStore::Opener open) {
    // Shared, so the completion handler still owns the promise after this function has returned.
    auto done = std::make_shared<std::promise<std::exception_ptr>>();
    auto result = done->get_future();
    rt.spawn(store.connect(std::move(label), std::move(open)),
             [done](std::exception_ptr e) { done->set_value(e); });
    return result;
  }
  std::string outcome(std::future<std::exception_ptr>& f) {
    // Blocks until the connect has ended, so a gated opener needs its gate opened first. The
    // future can be read only once.
    auto e = f.get();
    if (!e) return "ok";
    try {
      std::rethrow_exception(e);
    } catch (const DatabaseCommandError& error) {
      return error.what();
    }
  }
  std::string lookup(const std::string& label) {
    try {
      // The connection found is dropped at the end of this statement, so a lookup does not keep it
      // alive.
      rt.block_on(store.get(label));
      return "connected";
    } catch (const DatabaseCommandError& e) {
      return e.what();
    }
  }
  std::shared_ptr<SqliteConnection> sqlite_of(const std::string& label) {
    return std::get<std::shared_ptr<SqliteConnection>>(rt.block_on(store.get(label)).handle());
  }

  // Declared before store, so it is destroyed after it.
  Runtime rt{2, 2};
  ConnectionStore store;
};

TEST_F(Store, CloseDuringConnectCancelsItAndClosesItsConnection) {
  GatedOpen open(rt);
  auto result = start_connect("w", open.opener());
  open.wait_started();
  EXPECT_EQ(lookup("w"), "Database not connected");  // a query while pending
  // The opener is still waiting here. With the gate opened first, the connect could finish before
  // the removal and report ok.
  rt.block_on(store.remove("w"));
  open.open_gate();
  EXPECT_EQ(outcome(result), "Database connection has been cancelled");
  // Checked after outcome() has waited for the connect, so made has been written by now.
  EXPECT_TRUE(open.made.expired());
  EXPECT_EQ(lookup("w"), "Database not connected");
}

TEST_F(Store, OverlappingConnectsOnOneLabelTheNewerWins) {
  GatedOpen first(rt), second(rt);
  auto a = start_connect("w", first.opener());
  first.wait_started();
  auto b = start_connect("w", second.opener());
  second.wait_started();
  // The newer connect finishes while the older is held, so the older one ends last and must not
  // replace it.
  second.open_gate();
  EXPECT_EQ(outcome(b), "ok");
  first.open_gate();
  EXPECT_EQ(outcome(a), "Database connection has been cancelled");
  EXPECT_TRUE(first.made.expired());
  EXPECT_EQ(sqlite_of("w"), second.made.lock());
}

TEST_F(Store, AFailedReconnectLeavesNoConnectionAndReportsTheEngineText) {
  GatedOpen good(rt), bad(rt, true);
  // An already open gate lets the opener run straight through.
  good.open_gate();
  auto a = start_connect("w", good.opener());
  EXPECT_EQ(outcome(a), "ok");
  bad.open_gate();
  auto b = start_connect("w", bad.opener());
  EXPECT_EQ(outcome(b), "unable to open database file");
  EXPECT_EQ(lookup("w"), "Database not connected");
  EXPECT_TRUE(good.made.expired()) << "the replaced connection was kept alive";
}

TEST_F(Store, CopiesOutliveRemoval) {
  GatedOpen open(rt);
  open.open_gate();
  auto result = start_connect("w", open.opener());
  ASSERT_EQ(outcome(result), "ok");
  DatabaseConnection copy = rt.block_on(store.get("w"));
  rt.block_on(store.remove("w"));
  rt.block_on(store.remove("never-connected"));
  // The local copy is now what keeps the connection alive.
  EXPECT_FALSE(open.made.expired());
  EXPECT_EQ(rt.block_on(database_select(copy, "SELECT 1")), (RowList{{SqlValue(std::int64_t{1})}}));
}

TEST_F(Store, ManyWindowsConnectAndQueryAtOnce) {
  constexpr int kWindows = 40;
  std::vector<std::future<std::exception_ptr>> connects;
  for (int i = 0; i < kWindows; ++i) {
    connects.push_back(
        start_connect("w" + std::to_string(i), [this, i]() -> asio::awaitable<DatabaseConnection> {
          // Each :memory: database is separate and stores its own window number, so an answer from
          // the wrong connection shows up as a wrong value.
          auto opening =
              sqlite_open(rt, ":memory:", false,
                          "CREATE TABLE me (n); INSERT INTO me VALUES (" + std::to_string(i) + ")");
          co_return DatabaseConnection(co_await std::move(opening));
        }));
  }
  for (auto& c : connects) ASSERT_EQ(outcome(c), "ok");

  std::vector<std::future<RowList>> queries;
  for (int i = 0; i < kWindows; ++i) {
    auto p = std::make_shared<std::promise<RowList>>();
    queries.push_back(p->get_future());
    // The label is a parameter and not a capture, so it lives in the coroutine's frame; a capture
    // would die with the closure at the end of this loop pass.
    auto task = [](ConnectionStore& s, std::string label) -> asio::awaitable<RowList> {
      auto lookup = s.get(std::move(label));
      DatabaseConnection c = co_await std::move(lookup);
      auto select = database_select(std::move(c), "SELECT n FROM me");
      co_return co_await std::move(select);
    };
    rt.spawn(task(store, "w" + std::to_string(i)), [p](std::exception_ptr e, RowList rows) {
      if (e)
        p->set_exception(e);
      else
        p->set_value(std::move(rows));
    });
  }
  for (int i = 0; i < kWindows; ++i) {
    EXPECT_EQ(queries[i].get(), (RowList{{SqlValue(std::int64_t{i})}})) << "window " << i;
  }
}

}  // namespace
}  // namespace qx::db
