// The first rows of a running query: what goes out, when, and that the reply stays the same.

#include "result/first_rows.h"

#include <gtest/gtest.h>

#include "db/result_names.h"
#include "db/sqlite/sqlite.h"
#include "result/encode.h"
#include "result/encoding_row_sink.h"
#include "testing/temp_folder.h"

namespace qx::db {
namespace {

const std::vector<Column> kColumns = {{"n", "INTEGER"}, {"s", "TEXT"}};

Row row_of(std::int64_t n, std::size_t text = 3) {
  return {SqlValue(n), SqlValue(std::string(text, 'x'))};
}

void add(EncodedRows& rows, const Row& row) {
  std::size_t size = header_size(row.size());
  for (const SqlValue& v : row) size += encoded_size(v);
  Writer w(rows.append(size));
  w.length_header(Family::Array, row.size());
  for (const SqlValue& v : row) w.value(v);
  rows.end_row();
}

// A document without its duration's four bytes, which depend on the clock.
Bytes timeless(const ByteBuffer& document) {
  return {document.begin(), document.end() - 4};
}

struct Sent {
  std::vector<ByteBuffer> documents;
  std::shared_ptr<FirstRows> first =
      std::make_shared<FirstRows>([this](ByteBuffer d) { documents.push_back(std::move(d)); });
};

// The rows of a running query as a document of their own: no rows affected yet.
Bytes expected(const std::vector<Column>& columns, RowList rows) {
  return timeless(encode_query_document(QueryResult{columns, std::move(rows), std::nullopt, 0}));
}

// Wanted, the rows come so far are sent at once (rows that stop coming are shown too), or the first row once
// it comes; never more than the cap, and once only.
TEST(FirstRows, SentOnceWhenWantedAndAtMostTheCap) {
  struct Case {
    std::int64_t before;  // rows encoded before want()
    std::int64_t kept;    // rows the document holds
  };
  for (const Case c : {Case{0, 1}, Case{5, 5}, Case{199, 199}, Case{200, 200}, Case{300, 200}}) {
    Sent sent;
    EncodedRows rows(query_head_size(kColumns));
    rows.show_first_rows(sent.first, kColumns);
    RowList all;
    for (std::int64_t n = 0; n < c.before; ++n) add(rows, all.emplace_back(row_of(n)));
    EXPECT_TRUE(sent.documents.empty());
    sent.first->want();
    for (std::int64_t n = c.before; n < c.before + 10; ++n) add(rows, all.emplace_back(row_of(n)));
    sent.first->want();
    ASSERT_EQ(sent.documents.size(), 1u) << c.before;
    EXPECT_EQ(timeless(sent.documents[0]), expected(kColumns, RowList(all.begin(), all.begin() + c.kept)))
        << c.before;
  }
}

TEST(FirstRows, NothingUnwantedStoppedOrTooLarge) {
  {
    Sent sent;
    EncodedRows rows(query_head_size(kColumns));
    rows.show_first_rows(sent.first, kColumns);
    for (std::int64_t n = 0; n < 1000; ++n) add(rows, row_of(n));
    EXPECT_TRUE(sent.documents.empty());
  }
  {
    Sent sent;
    EncodedRows rows(query_head_size(kColumns));
    rows.show_first_rows(sent.first, kColumns);
    add(rows, row_of(0));
    sent.first->stop();
    sent.first->want();
    add(rows, row_of(1));
    EXPECT_TRUE(sent.documents.empty());
  }
  {
    // Rows past the byte cap are left out; a first row over it alone sends nothing.
    Sent sent;
    EncodedRows rows(query_head_size(kColumns));
    rows.show_first_rows(sent.first, kColumns);
    add(rows, row_of(0, 700 << 10));
    add(rows, row_of(1, 700 << 10));
    sent.first->want();
    add(rows, row_of(2));
    ASSERT_EQ(sent.documents.size(), 1u);
    EXPECT_EQ(timeless(sent.documents[0]), expected(kColumns, {row_of(0, 700 << 10)}));

    Sent huge;
    EncodedRows alone(query_head_size(kColumns));
    alone.show_first_rows(huge.first, kColumns);
    huge.first->want();
    add(alone, row_of(0, 2 << 20));
    add(alone, row_of(1));
    EXPECT_TRUE(huge.documents.empty());
  }
}

// A result begun again (a reply that repeats its rows member) drops the earlier rows from the first rows, as
// the reply drops them.
TEST(FirstRows, OnlyTheLastBegunResultsRowsAreKept) {
  Sent sent;
  EncodingRowSink sink(true, sent.first);
  const auto add_row = [&](std::int64_t n) {
    sink.integer(n);
    sink.text("xxx");
    sink.end_row();
  };
  sink.begin(kColumns);
  for (std::int64_t n = 0; n < 3; ++n) add_row(n);
  sink.begin(kColumns);
  add_row(7);
  sent.first->want();
  ASSERT_EQ(sent.documents.size(), 1u);
  EXPECT_EQ(timeless(sent.documents[0]), expected(kColumns, {row_of(7)}));
}

TEST(FirstRows, SqliteReplyIsTheSameWithFirstRowsSent) {
  test_support::TempFolder dir;
  sqlite::Handle db = sqlite::open(dir.file("t.db"), false, std::nullopt);
  const char* sql =
      "WITH RECURSIVE c(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM c WHERE n < 999) SELECT n, 'r' || n AS s "
      "FROM c";
  Sent sent;
  sent.first->want();
  const ByteBuffer with = sqlite::query_reply(db.get(), sql, monotonic_ns(), sent.first);
  EXPECT_EQ(timeless(with), timeless(sqlite::query_reply(db.get(), sql, monotonic_ns())));
  ASSERT_EQ(sent.documents.size(), 1u);
  // Wanted from the start: the first row alone.
  EXPECT_EQ(timeless(sent.documents[0]),
            expected({{"n", ""}, {"s", ""}}, {{SqlValue(std::int64_t{0}), SqlValue(std::string("r0"))}}));
}

}  // namespace
}  // namespace qx::db
