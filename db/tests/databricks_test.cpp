// Databricks connections through the core's operations, against the fake warehouse: connect and test, the
// cells and counts of a query, and the texts a transaction sends.
#include "db/engines/databricks.h"

#include <gtest/gtest.h>

#include "db/connect.h"
#include "db/dispatch.h"
#include "db/result_names.h"
#include "db/testing/counted_apply.h"
#include "db/testing/error_text.h"
#include "engines/databricks/testing/fake_warehouse.h"
#include "result/encode.h"
#include "result/testing/first_rows_gate.h"

namespace qx::db {
namespace {

using engines::tcli::TColumnDesc;
using engines::tcli::TRowSet;
using engines::tcli::testing::Answer;
using engines::tcli::testing::Call;
using engines::tcli::testing::finished_statement;
using engines::tcli::testing::ok;
using settings::ConnectionConfig;
using settings::ConnectionKind;
using testing::counted_apply_answer;
using testing::CountedApplyCase;
using testing::kind_and_text;

// The fixture keeps one fake warehouse whose ExecuteStatement handler picks its answer from the
// SQL text and from the fields below. A test fills `scripted` or flips the two flags and then runs
// the core's operations; as the handler reads the fields at the time of the call, changes made
// after SetUp count too.
class DatabricksConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order of the checks matters: a text with "fail" in it fails even when it is scripted,
    // then come the transaction texts, then "UPDATE n", and last the scripted answers.
    fake.on("ExecuteStatement", [this](const Call& c) {
      const std::string sql = c.statement();
      const auto failed = [&](std::string message) {
        auto r = finished_statement();
        // The client reports this state as "Operation failed: " followed by the display message,
        // so the text "fail" ends as "Databricks: Operation failed: cannot run fail".
        r.direct_results->operation_status->operation_state = 5;
        r.direct_results->operation_status->display_message = std::move(message);
        return ok(c, r);
      };
      if (sql.find("fail") != std::string::npos) return failed("cannot run " + sql);
      // The session's transaction: one at a time, ended by COMMIT or ROLLBACK, where the warehouse has them.
      if (sql == "BEGIN TRANSACTION") {
        // Two different refusals: `transactions` off stands for a warehouse without the feature,
        // `in_transaction` on for a session that has a transaction open already. A refused BEGIN
        // leaves both flags as they were.
        if (!transactions) return failed("[UNSUPPORTED_FEATURE] transactions are not supported");
        if (in_transaction) return failed("[TRANSACTION_ALREADY_ACTIVE] a transaction is already active");
        in_transaction = true;
      } else if (sql == "COMMIT TRANSACTION" || sql == "ROLLBACK TRANSACTION") {
        // Either text clears the flag without asking whether a transaction was open, so the checks
        // on what was sent rest on the list of statements, not on this flag.
        in_transaction = false;
      } else if (sql.starts_with("UPDATE ") && !scripted.contains(sql)) {
        // "UPDATE n" modifies n rows; "UPDATE none" gives no count.
        auto r = finished_statement();
        // The count is what follows the seven characters of "UPDATE ": "UPDATE 3" gives 3. A tail
        // that is no number makes std::stoll throw, which is why a text such as "UPDATE t" has to
        // be scripted.
        r.direct_results->operation_status->num_modified_rows =
            sql == "UPDATE none" ? -1 : std::stoll(sql.substr(7));
        return ok(c, r);
      }
      // A text nobody scripted succeeds without rows, so the tests can use bare texts such as "a"
      // and "b" as statements.
      auto it = scripted.find(sql);
      return ok(c, it == scripted.end() ? finished_statement() : it->second);
    });
  }
  ConnectionConfig config() const {
    settings::DatabricksConfig c;
    c.protocol = settings::HttpProtocol::Http;
    c.host = "127.0.0.1";
    c.port = static_cast<std::uint16_t>(fake.port());
    c.http_path = "/sql/1.0/warehouses/w";
    c.auth.value = settings::DatabricksAuth::Token{"dapi-secret"};
    return ConnectionConfig::make<ConnectionKind::Databricks>(c);
  }
  // Lets go of the connection on an io thread and waits for its session to close: the last release may
  // otherwise happen on an io thread while the runtime is being stopped.
  void release(std::optional<DatabaseConnection>& c) {
    // The pointer goes in as an argument and so is copied into the coroutine's frame; a capture
    // would live in the lambda object instead. block_on waits for the end, so the optional
    // outlives the coroutine.
    rt.block_on([](std::optional<DatabaseConnection>* p) -> asio::awaitable<void> {
      p->reset();
      co_return;
    }(&c));
    // This holds when the optional had the last copy of the connection. Another copy still alive
    // would keep the session open and the wait would fail.
    EXPECT_TRUE(fake.wait_for_method("CloseSession"));
  }
  // `n` is the number of statements seen before the step under test and must not exceed the
  // present number, as the range starts that far into the list.
  std::vector<std::string> statements_since(std::size_t n) const {
    auto all = fake.statements();
    return {all.begin() + static_cast<std::ptrdiff_t>(n), all.end()};
  }

  // Members are destroyed in reverse order, so the fake warehouse goes before the runtime.
  Runtime rt{2, 2};
  engines::tcli::testing::FakeWarehouse fake;
  std::map<std::string, engines::tcli::TExecuteStatementResp> scripted;
  bool transactions = true;
  bool in_transaction = false;
};

TEST_F(DatabricksConnectionTest, TestAnswersTheThreeLineVersion) {
  // The answer below is scripted under the same constant, so a changed statement would still find
  // it; the length is what makes an edit of the text show up here.
  EXPECT_EQ(std::string(kDatabricksVersionStatement).size(), 317u);
  TRowSet rows;
  rows.rows = {
      {SqlValue(std::string("Apache Spark: 3.5.0\nDatabricks Runtime: 15.4\nDatabricks SQL: null"))}};
  // The row comes with the statement's own reply, so the list of methods below has no FetchResults
  // between ExecuteStatement and CloseSession.
  scripted[kDatabricksVersionStatement] =
      finished_statement(std::vector<TColumnDesc>{{"info", {std::int32_t{7}}, 1, {}}}, rows, true);
  auto version = rt.block_on(database_test(rt, config()));
  EXPECT_EQ(version, "Apache Spark: 3.5.0\nDatabricks Runtime: 15.4\nDatabricks SQL: null");
  // The test's client is released on the runtime: its session is closed in the background.
  ASSERT_TRUE(fake.wait_for_method("CloseSession"));
  EXPECT_EQ(fake.methods(), (std::vector<std::string>{"OpenSession", "ExecuteStatement", "CloseSession"}));

  // From here on no session opens: test and connect both stop at the first call and give the same
  // text, made of the HTTP status and the body of the answer.
  fake.on("OpenSession", [](const Call&) { return Answer{403, "Invalid access token"}; });
  EXPECT_EQ(kind_and_text([&] { rt.block_on(database_test(rt, config())); }),
            "Databricks: HTTP error: HTTP 403 Forbidden: Invalid access token");
  EXPECT_EQ(kind_and_text([&] { rt.block_on(database_connect(rt, config())); }),
            "Databricks: HTTP error: HTTP 403 Forbidden: Invalid access token");
}

TEST_F(DatabricksConnectionTest, QueryCellsCountsAndDuration) {
  TRowSet rows;
  // Eight cells stand under a schema of one column. The cells come back with the types they carry
  // here, so this one row covers the integer widths, a bool, a double, a string and a null.
  rows.rows = {{SqlValue(std::int64_t{-7}), SqlValue(true), SqlValue(0.5), SqlValue(std::int32_t{3}),
                SqlValue(), SqlValue(std::int16_t{-5}), SqlValue(std::string("t")),
                SqlValue(std::int8_t{-1})}};
  auto with_rows = finished_statement(std::vector<TColumnDesc>{{"a", {std::int32_t{4}}, 1, {}}}, rows, true);
  with_rows.direct_results->operation_status->num_modified_rows = -1;
  scripted["SELECT cells"] = with_rows;
  auto counted = finished_statement();
  counted.direct_results->operation_status->num_modified_rows = 12;
  // Without a start time there is no duration to work out and the result says 0, while the
  // statement that keeps the fake's times gives 42.
  counted.direct_results->operation_status->operation_started.reset();
  scripted["UPDATE t"] = counted;

  // The connection sits in an optional so that `release` can drop it on an io thread. `c` is a
  // reference on purpose: a copy would keep the session open after the release.
  std::optional<DatabaseConnection> held = rt.block_on(database_connect(rt, config()));
  auto& c = *held;
  EXPECT_TRUE(c.holds<DatabricksConnection>());
  auto result = rt.block_on(database_query(c, "SELECT cells"));
  EXPECT_EQ(result.columns, (std::vector<Column>{{"a", "BIGINT"}}));
  EXPECT_EQ(result.rows, rows.rows);
  EXPECT_FALSE(result.rows_affected);  // -1 is no count, not 18446744073709551615
  EXPECT_EQ(result.duration, 42u);

  auto update = rt.block_on(database_query(c, "UPDATE t"));
  EXPECT_EQ(update.rows_affected, 12u);
  EXPECT_EQ(update.duration, 0u);
  // Select on a statement without rows gives an empty list, and execute on one with rows drops
  // them without an error.
  EXPECT_TRUE(rt.block_on(database_select(c, "UPDATE t")).empty());
  EXPECT_NO_THROW(rt.block_on(database_execute(c, "SELECT cells")));
  EXPECT_EQ(kind_and_text([&] { rt.block_on(database_execute(c, "fail")); }),
            "Databricks: Operation failed: cannot run fail");
  release(held);
}

// "SELECT pages": three rows in the statement's own reply, then FetchResults pages of one row and one row
// (`pages`, served in turn as `served` counts).
std::vector<engines::tcli::TFetchResultsResp> script_pages(
    std::map<std::string, engines::tcli::TExecuteStatementResp>& scripted) {
  using engines::tcli::TColumn;
  using engines::tcli::testing::page_of;
  const std::vector<TColumnDesc> schema = {
      {"t", {std::int32_t{1}}, 1, {}}, {"f", {std::int32_t{5}}, 2, {}}, {"x", {std::int32_t{7}}, 3, {}}};
  // The second string of a column is its null bitmap, lowest bit first: "\x02" has bit 1 set, so
  // the second of the three values of `t` is null. Column `x` has two strings for three rows, and
  // the third row still counts.
  auto first = page_of(std::vector<TColumn>{{std::vector<std::int32_t>{1, 2, 3}, "\x02"},
                                            {std::vector<double>{0.5, 1.5, 2.5}, ""},
                                            {std::vector<std::string>{"a", "b"}, ""}},
                       {}, true);
  auto statement = finished_statement(schema, *first.results, true);
  // This flag sends the client on to FetchResults after the three rows it already has.
  statement.direct_results->result_set->has_more_rows = true;
  scripted["SELECT pages"] = statement;
  // The two pages differ in form: the first holds columns, the second holds rows and ends the
  // fetching. The text of 300 characters is too long for a one-byte length in the encoded reply.
  return {page_of(std::vector<TColumn>{{std::vector<std::int32_t>{-1}, ""},
                                       {std::vector<double>{0.25}, ""},
                                       {std::vector<std::string>{std::string(300, 'c')}, ""}},
                  {}, true),
          page_of(std::nullopt, {{SqlValue(std::int64_t{1}), SqlValue(std::string("d"))}}, false)};
}

// The replies are encoded page by page while the pages arrive: the bytes the row model gives, and the same
// failure when a later page fails.
TEST_F(DatabricksConnectionTest, RepliesAreEncodedPageByPage) {
  auto pages = script_pages(scripted);
  std::atomic<std::size_t> served{0};
  // `served` picks the page and is held at the last one, so a further fetch repeats that page
  // instead of throwing. It has to go back to 0 before a query, or the next run would begin with
  // the last page.
  fake.on("FetchResults",
          [&](const Call& call) { return ok(call, pages.at(std::min(served++, pages.size() - 1))); });

  std::optional<DatabaseConnection> held = rt.block_on(database_connect(rt, config()));
  auto& c = *held;
  const QueryResult model = rt.block_on(database_query(c, "SELECT pages"));
  ASSERT_EQ(model.rows.size(), 5u);
  // The second row shows both conversions: the null comes from the bitmap, and the double 1.5 is
  // read as a float because the schema's type decides.
  EXPECT_EQ(model.rows[1], (Row{SqlValue(), SqlValue(1.5f), SqlValue(std::string("b"))}));
  served = 0;
  // The whole document can be compared, duration included, because the fake's times give the same
  // duration on every run.
  EXPECT_EQ(rt.block_on(database_query_reply(c, "SELECT pages")), encode_query_document(model));
  served = 0;
  EXPECT_EQ(rt.block_on(database_select_reply(c, "SELECT pages")), encode_select_document(model.rows));

  // The handler reads `pages` by reference and so serves the changed page. Four rows have arrived
  // by the time it fails, yet both calls throw and give no partial result.
  pages[1].status.status_code = 3;
  served = 0;
  EXPECT_EQ(kind_and_text([&] { rt.block_on(database_query(c, "SELECT pages")); }),
            "Databricks: Status error: 3 FetchResults failed");
  served = 0;
  EXPECT_EQ(kind_and_text([&] { rt.block_on(database_query_reply(c, "SELECT pages")); }),
            "Databricks: Status error: 3 FetchResults failed");
  release(held);
}

// A running query's first rows leave before the next page is fetched; the reply is the same bytes.
TEST_F(DatabricksConnectionTest, FirstRowsLeaveBeforeTheNextPage) {
  const auto pages = script_pages(scripted);
  std::atomic<std::size_t> served{0};
  std::atomic<result::testing::FirstRowsGate*> gate{nullptr};
  fake.on("FetchResults", [&](const Call& call) {
    // The gate is null during the plain run. In the second run it holds the first fetch, when
    // nothing but the statement's own three rows can have left.
    if (auto* g = gate.load(); g && served == 0) g->hold();
    return ok(call, pages.at(std::min(served++, pages.size() - 1)));
  });
  std::optional<DatabaseConnection> held = rt.block_on(database_connect(rt, config()));
  const ByteBuffer plain = rt.block_on(database_query_reply(*held, "SELECT pages"));
  result::testing::FirstRowsGate first;
  // The counter goes back to 0 before the gate is set, as the handler holds a fetch only while
  // `served` is 0.
  served = 0;
  gate = &first;
  const ByteBuffer with = rt.block_on(database_query_reply(*held, "SELECT pages", first.first));
  EXPECT_EQ(with, plain);
  result::testing::expect_first_rows_of(first, with);
  release(held);
}

TEST_F(DatabricksConnectionTest, TransactionTexts) {
  std::optional<DatabaseConnection> held = rt.block_on(database_connect(rt, config()));
  auto& c = *held;
  // A single text is sent bare, while two texts, and also an empty set, are put between BEGIN and
  // COMMIT. After "fail b" the text "c" is not sent and ROLLBACK takes the place of COMMIT.
  struct Case {
    std::vector<std::string> sqls;
    std::vector<std::string> sent;
    std::string failure;
  } cases[] = {
      {{"a"}, {"a"}, ""},
      {{"fail a"}, {"fail a"}, "Databricks: Operation failed: cannot run fail a"},
      {{"a", "b"}, {"BEGIN TRANSACTION", "a", "b", "COMMIT TRANSACTION"}, ""},
      {{}, {"BEGIN TRANSACTION", "COMMIT TRANSACTION"}, ""},
      {{"a", "fail b", "c"},
       {"BEGIN TRANSACTION", "a", "fail b", "ROLLBACK TRANSACTION"},
       "Databricks: Operation failed: cannot run fail b"},
  };
  for (const auto& k : cases) {
    const auto before = fake.statements().size();
    const std::string failure = kind_and_text([&] { rt.block_on(database_transaction(c, k.sqls)); });
    EXPECT_EQ(failure, k.failure.empty() ? "no error" : k.failure);
    EXPECT_EQ(statements_since(before), k.sent);
  }
  release(held);
}

// An apply always runs in a transaction, one text as well, with each text's modified rows held to its count.
TEST_F(DatabricksConnectionTest, CountedApplies) {
  std::optional<DatabaseConnection> held = rt.block_on(database_connect(rt, config()));
  auto& c = *held;
  // Mismatches count texts from 0 and the message about a missing count counts from 1, so
  // "mismatch at 1" is the second text and "statement 1" the first. A refused BEGIN is followed by
  // no ROLLBACK, which would end the transaction the user has open.
  const CountedApplyCase cases[] = {
      {"applied",
       {"UPDATE 1", "UPDATE 1"},
       {1, 1},
       "applied",
       {"BEGIN TRANSACTION", "UPDATE 1", "UPDATE 1", "COMMIT TRANSACTION"}},
      {"one text", {"UPDATE 1"}, {1}, "applied", {"BEGIN TRANSACTION", "UPDATE 1", "COMMIT TRANSACTION"}},
      {"mismatch rolled back",
       {"UPDATE 1", "UPDATE 3", "UPDATE 1"},
       {1, 1, 1},
       "mismatch at 1: 3",
       {"BEGIN TRANSACTION", "UPDATE 1", "UPDATE 3", "ROLLBACK TRANSACTION"}},
      {"no count given",
       {"UPDATE none"},
       {1},
       "Databricks: The server gave no row count for statement 1; the set was rolled back",
       {"BEGIN TRANSACTION", "UPDATE none", "ROLLBACK TRANSACTION"}},
      {"failed text",
       {"UPDATE 1", "fail"},
       {1, 1},
       "Databricks: Operation failed: cannot run fail",
       {"BEGIN TRANSACTION", "UPDATE 1", "fail", "ROLLBACK TRANSACTION"}},
      {"transaction refused",
       {"UPDATE 1"},
       {1},
       "Databricks: The server refused the transaction; nothing was applied: Operation failed: "
       "[UNSUPPORTED_FEATURE] transactions are not supported",
       {"BEGIN TRANSACTION"},
       [this] { transactions = false; }},
      {"the user's transaction open",
       {"UPDATE 1"},
       {1},
       "Databricks: The server refused the transaction; nothing was applied: Operation failed: "
       "[TRANSACTION_ALREADY_ACTIVE] a transaction is already active",
       {"BEGIN TRANSACTION"},
       [this] { in_transaction = true; }},
  };
  for (const auto& k : cases) {
    // Both flags are put back before `arrange`, since the last two cases leave them changed.
    // `arrange` is called for every case, so the cases that give none need a default that can be
    // called.
    transactions = true;
    in_transaction = false;
    k.arrange();
    const auto before = fake.statements().size();
    EXPECT_EQ(counted_apply_answer(rt, c, k), k.answer) << k.name;
    EXPECT_EQ(statements_since(before), k.sent) << k.name;
  }
  release(held);
}

}  // namespace
}  // namespace qx::db
