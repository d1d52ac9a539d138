// The bridges against a scripted fake driver: every tag of both tables, read by index and by blocks, the
// driver's error texts, a driver missing entry points, and a poisoned connection lock.

#include "drivers/bridge.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace qx::drivers {
namespace {

using result::SqlValue;

// Loads a fake driver and puts its handle into the LoadedLibrary that the bridge calls take.
// RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a test, and
// RTLD_LOCAL keeps the entry points of one fake from satisfying lookups made by another.
DriverLibrary open_fake(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw std::runtime_error(dlerror());
  auto library = std::make_shared<LoadedLibrary>();
  library->handle = handle;
  return library;
}

// Calls a counter function exported by the fake itself. The name must exist there: dlsym gives
// null for an unknown one, and the result is called unchecked.
int hook(const DriverLibrary& library, const char* name) {
  return reinterpret_cast<int (*)()>(dlsym(library->handle, name))();
}

SharedDriverConnection connect(const DriverLibrary& library) {
  const QxLibSqlOpenOptions options{"x", 1, 0};
  return connect_driver(library, &options);
}

// Turns the outcome of a call into text. "(no error)" keeps success apart from a DriverError whose
// text is empty; an exception of another type passes through and fails the test.
template <class F>
std::string error_of(F&& fn) {
  try {
    fn();
  } catch (const DriverError& e) {
    return e.what();
  }
  return "(no error)";
}

// The same values whether the driver is read by index or by its own blocks.
class DriverBridgeReads : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(ByIndexAndByBlock, DriverBridgeReads,
                         ::testing::Values(QX_FAKE_DRIVER, QX_FAKE_BLOCK_DRIVER));

TEST_P(DriverBridgeReads, DuckDbTagsBecomeTheirValues) {
  auto library = open_fake(GetParam());
  int handle = 0;
  DuckDbDriverConnection c(library, &handle);
  const result::QueryResult r = duckdb_query(c, "tags");
  ASSERT_EQ(r.rows.size(), 1u);
  // A cell's position is its tag: cell 0 is NULL, cell 6 carries tag 6 and becomes the unsigned
  // 200.
  const std::vector<SqlValue> want = {SqlValue(),
                                      true,
                                      std::int8_t{-2},
                                      std::int16_t{-300},
                                      std::int32_t{-70000},
                                      std::int64_t{-5000000000LL},
                                      std::uint8_t{200},
                                      std::uint16_t{60000},
                                      std::uint32_t{4000000000u},
                                      std::uint64_t{18000000000000000000ull},
                                      1.5f,
                                      2.25,
                                      std::string("héllo"),
                                      result::SqlBytes{0, 1, 255},
                                      SqlValue()};  // tag 14 is outside the interface: NULL
  EXPECT_EQ(r.rows[0], want);
  EXPECT_EQ(r.columns[12], (result::Column{"c12", "T"}));
  EXPECT_EQ(r.duration, 42u);  // the driver's own measure
  // A count of zero that is present, not an absent one.
  EXPECT_EQ(r.rows_affected, std::optional<std::uint64_t>(0));
  EXPECT_EQ(hook(library, "fake_open_results"), 0);
}

TEST_P(DriverBridgeReads, SqliteFamilyTagsAndEmptyShapes) {
  auto library = open_fake(GetParam());
  auto c = connect(library);
  const result::QueryResult r = driver_query(*c, "tags");
  std::vector<result::SqlKind> kinds;
  for (const auto& v : r.rows.at(0)) kinds.push_back(v.kind());
  using K = result::SqlKind;
  // 0 NULL, 1 integer, 2 float, 3 blob, 4 and every tag above it text.
  EXPECT_EQ(kinds,
            (std::vector<K>{K::Null, K::I64, K::F64, K::Bytes, K::String, K::String, K::String, K::String,
                            K::String, K::String, K::String, K::String, K::String, K::String, K::String}));
  // The same cell reads as true through the DuckDB table; here tag 1 means integer.
  EXPECT_EQ(r.rows[0][1], SqlValue(std::int64_t{1}));
  EXPECT_EQ(r.rows[0][12], SqlValue(std::string("héllo")));

  const result::QueryResult empty = driver_query(*c, "no columns");
  EXPECT_TRUE(empty.columns.empty());
  // Three rows without cells: the row count must survive even when there are no columns to derive
  // it from.
  EXPECT_EQ(empty.rows, (result::RowList{{}, {}, {}}));
  EXPECT_EQ(empty.rows_affected, std::optional<std::uint64_t>(7));
}

TEST(DriverBridge, BlocksArriveInOrderAndALateFailureFreesTheResult) {
  auto library = open_fake(QX_FAKE_BLOCK_DRIVER);
  int handle = 0;
  DuckDbDriverConnection c(library, &handle);
  const result::QueryResult r = duckdb_query(c, "blocks");
  ASSERT_EQ(r.rows.size(), 3000u);
  // The NULL test comes first, so 301, which matches both conditions, is NULL; 101 is "r101"
  // followed by U+FFFD, and 102 is plain "r102". The blob holds the low byte of the row number:
  // row 300 gives 44.
  for (std::int64_t i = 0; i < 3000; ++i) {
    const SqlValue text = i % 7 == 0     ? SqlValue()
                          : i % 100 == 1 ? SqlValue("r" + std::to_string(i) + "\xEF\xBF\xBD")
                                         : SqlValue("r" + std::to_string(i));
    ASSERT_EQ(r.rows[i], (result::Row{i, text, result::SqlBytes{static_cast<std::uint8_t>(i)}})) << i;
  }
  EXPECT_EQ(r.duration, 5u);

  // Without any rows the three columns must still be described.
  const result::QueryResult empty = duckdb_query(c, "empty");
  EXPECT_EQ(empty.columns.size(), 3u);
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(error_of([&] { duckdb_query(c, "fail late"); }), "late failure");
  // Counts the results of all three queries, including the one that failed.
  EXPECT_EQ(hook(library, "fake_open_results"), 0);
}

TEST(DriverBridge, DriverTextsArriveUnchangedIncludingAnEmptyOne) {
  auto library = open_fake(QX_FAKE_DRIVER);
  auto c = connect(library);
  EXPECT_EQ(error_of([&] { driver_query(*c, "fail"); }), "no such table: t");
  // An empty driver text must still raise an error; a lost one would show as "(no error)".
  EXPECT_EQ(error_of([&] { driver_query(*c, "fail empty"); }), "");
  EXPECT_EQ(error_of([&] { driver_execute(*c, "fail"); }), "no such table: t");
  // The fake accepts this list and answers a shorter one with "wrong list", so success here shows
  // that both statements arrived.
  EXPECT_EQ(error_of([&] { driver_transaction(*c, {"first", "second"}); }), "(no error)");
  EXPECT_EQ(error_of([&] { driver_transaction(*c, {"first"}); }), "wrong list");
  // A driver error is an answer, not a broken lock: the connection goes on working.
  EXPECT_EQ(driver_query(*c, "no columns").rows.size(), 3u);
}

TEST(DriverBridge, MissingEntryPoints) {
  auto library = open_fake(QX_FAKE_PARTIAL_DRIVER);
  {
    auto c = connect(library);
    // Connecting already succeeded, so a missing entry point surfaces only when a query needs it.
    const std::string text = error_of([&] { driver_query(*c, "tags"); });
    EXPECT_TRUE(text.starts_with("Driver error: ")) << text;
    EXPECT_NE(text.find("qx_query_meta"), std::string::npos) << text;
    EXPECT_EQ(hook(library, "fake_open_results"), 0);  // the result was freed all the same
    // Execute needs neither; dropping needs no qx_close.
    driver_execute(*c, "ok");
  }
  // Reached only if dropping the connection at the end of the block did not crash.
  SUCCEED();
}

TEST(DriverBridge, APoisonedLockAnswersMutexErrorAndSkipsTheClose) {
  auto library = open_fake(QX_FAKE_DRIVER);
  // The counter lives in the library and may already include closes from other tests, so only
  // differences from this value are compared.
  const int closed_before = hook(library, "fake_closed");
  {
    auto c = connect(library);
    // An exception leaving the callback while the lock is held poisons the connection for every
    // later call.
    EXPECT_THROW(
        c->locked([](const DriverLibrary&, void*) -> int { throw std::runtime_error("died mid-call"); }),
        std::runtime_error);
    EXPECT_EQ(error_of([&] { driver_query(*c, "tags"); }), "Mutex error");
    EXPECT_EQ(error_of([&] { driver_execute(*c, "x"); }), "Mutex error");
    // Even an empty list gets the error.
    EXPECT_EQ(error_of([&] { driver_transaction(*c, {}); }), "Mutex error");
  }
  // The poisoned connection has been dropped by now, without a qx_close.
  EXPECT_EQ(hook(library, "fake_closed"), closed_before);
  { auto c = connect(library); }
  // A healthy connection closes exactly once, which shows that the unchanged count above was not a
  // dead counter.
  EXPECT_EQ(hook(library, "fake_closed"), closed_before + 1);
}

}  // namespace
}  // namespace qx::drivers
