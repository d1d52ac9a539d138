// The replies encoded straight from a driver's blocks hold what the encoding of the row model holds, on a
// scripted driver read by blocks (drivers/tests/fake_driver.cpp): rows across blocks with NULLs and a text
// that is not UTF-8, every tag, no rows, no columns, and a failure after the first block.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "db/drivers/connection.h"
#include "db/result_names.h"
#include "db/testing/error_text.h"
#include "result/encode.h"
#include "result/first_rows.h"

namespace qx::db {
namespace {

DuckDbPtr fake_connection(Runtime& rt) {
  void* handle = dlopen(QX_FAKE_BLOCK_DRIVER, RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw std::runtime_error(dlerror());
  auto library = std::make_shared<drivers::LoadedLibrary>();
  library->handle = handle;
  static int connection = 0;
  auto driver = std::make_shared<drivers::DuckDbDriverConnection>(std::move(library), &connection);
  return std::make_shared<DuckDbConnection>(rt, std::move(driver));
}

TEST(DriverReplies, BlocksEncodeWhatTheRowModelHolds) {
  Runtime rt{2, 4};
  const DuckDbPtr c = fake_connection(rt);
  for (const char* sql : {"blocks", "tags", "empty", "no columns"}) {
    const QueryResult model = rt.block_on(DuckDbAdapter::query(c, sql));
    EXPECT_EQ(rt.block_on(DuckDbAdapter::query_reply(c, sql)), encode_query_document(model)) << sql;
    EXPECT_EQ(rt.block_on(DuckDbAdapter::select_reply(c, sql)), encode_select_document(model.rows)) << sql;
  }
  EXPECT_EQ(rt.block_on(DuckDbAdapter::query(c, "blocks")).rows.at(101).at(1), SqlValue("r101\xEF\xBF\xBD"));
  EXPECT_EQ(testing::error_text(rt, DuckDbAdapter::query_reply(c, "fail late")), "late failure");
  EXPECT_EQ(testing::error_text(rt, DuckDbAdapter::select_reply(c, "fail late")), "late failure");
}

// Rows come a block at a time: a first block beyond the row cap goes out whole, the reply stays the same.
TEST(DriverReplies, FirstRowsAreWholeBlocks) {
  Runtime rt{2, 4};
  const DuckDbPtr c = fake_connection(rt);
  const QueryResult model = rt.block_on(DuckDbAdapter::query(c, "blocks"));
  std::vector<ByteBuffer> sent;
  auto first = std::make_shared<FirstRows>([&](ByteBuffer d) { sent.push_back(std::move(d)); });
  first->want();
  EXPECT_EQ(rt.block_on(DuckDbAdapter::query_reply(c, "blocks", first)), encode_query_document(model));
  ASSERT_EQ(sent.size(), 1u);
  const QueryResult head{model.columns, RowList(model.rows.begin(), model.rows.begin() + 1000), std::nullopt,
                         0};
  const ByteBuffer document = encode_query_document(head);
  EXPECT_EQ(Bytes(sent[0].begin(), sent[0].end() - 4), Bytes(document.begin(), document.end() - 4));
}

}  // namespace
}  // namespace qx::db
