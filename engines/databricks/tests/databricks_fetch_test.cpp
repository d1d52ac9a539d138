// Result sets: where the metadata comes from, which pages are asked for, and how pages become rows.

#include "engines/databricks/testing/databricks_fixture.h"

namespace qx::engines::testing {
namespace {

using result::SqlValue;
using tcli::TColumn;
using tcli::TColumnDesc;
using tcli::TFetchResultsResp;
using tcli::TGetResultSetMetadataResp;
using tcli::TRowSet;
using tcli::testing::page_of;

// Each column gets a single type entry, either a numeric type id or a type name, since the tests
// use both kinds. Position is 0 and the comment is absent.
TColumnDesc column(std::string name, tcli::TTypeEntry type) {
  return {std::move(name), {std::move(type)}, 0, {}};
}

struct Decoded {
  result::RowList rows;
  bool more;
};
// Starts from an empty KeptDatabricksRows on each call, so no rows carry over from one page to the
// next. The page is taken by value because decode_row_set consumes it. A DatabricksError passes
// through to the caller, which RefusedPages depends on.
Decoded decode(const std::vector<TColumnDesc>& schema, TFetchResultsResp page) {
  KeptDatabricksRows kept;
  const bool more = decode_row_set(schema, std::move(page), kept);
  return {std::move(kept.rows), more};
}

TEST(DatabricksDecode, ColumnBasedPages) {
  const std::vector<TColumnDesc> schema = {column("t", 1), column("f", 5), column("d", 6),
                                           column("a", "ARRAY")};
  // Ten values are two more than one mask byte covers, so rows 8 and 9 show what happens past the
  // end of the null mask.
  std::vector<std::int32_t> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, -1};
  // The mask byte 0x05 has bits 0 and 2 set, counted from the lowest, so rows 0 and 2 of the first
  // column are null and row 1 is not. The first column has ten values and the last has one, yet
  // ten rows come out.
  auto decoded = decode(schema, page_of(std::vector<TColumn>{{ten, std::string("\x05", 1)},
                                                             {std::vector<double>(10, 0.1), ""},
                                                             {std::vector<double>(10, 0.1), ""},
                                                             {ten, ""},
                                                             {ten, ""},  // beyond the schema
                                                             {std::vector<std::string>{"x"}, ""}}));
  ASSERT_EQ(decoded.rows.size(), 10u);
  EXPECT_FALSE(decoded.more);
  // Row 0 shows the conversions: type 5 turns the double into a float, type 6 keeps it, and the
  // ARRAY column keeps its 32-bit integers. The two columns beyond the schema are kept with the
  // types they arrived in.
  EXPECT_EQ(
      decoded.rows[0],
      (result::Row{{}, SqlValue(0.1f), SqlValue(0.1), SqlValue(0), SqlValue(0), SqlValue(std::string("x"))}));
  EXPECT_EQ(decoded.rows[1][0], SqlValue(std::int8_t{1}));
  EXPECT_EQ(decoded.rows[2][0], SqlValue());
  // Row 9 lies past the single mask byte and so counts as not null. Its -1 survives the narrowing
  // to 8 bits.
  EXPECT_EQ(decoded.rows[9][0], SqlValue(std::int8_t{-1}));
  EXPECT_EQ(decoded.rows[9][3], SqlValue(std::int32_t{-1}));
  EXPECT_EQ(decoded.rows[9][5], SqlValue());  // a shorter column gives Null, reading nothing past its values

  // `rows` is the expected row count. A column list that is present wins over rows even when it is
  // empty, and the first column alone sets the count: with no values there, the ten values of the
  // second column give no rows.
  struct Case {
    const char* what;
    TFetchResultsResp page;
    std::size_t rows;
  } cases[] = {
      {"no columns, rows beside them", page_of(std::vector<TColumn>{}, {{SqlValue(1)}}), 0},
      {"a first column without values", page_of(std::vector<TColumn>{{std::vector<bool>{}, ""}, {ten, ""}}),
       0},
      {"rows of their own lengths",
       page_of(std::nullopt, {{SqlValue(1)}, {SqlValue(1), SqlValue(std::string("b"))}}), 2},
  };
  // The loop variable is not const because each page is moved out of its case.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode(schema, std::move(c.page)).rows.size(), c.rows);
  }
  auto rows =
      decode({}, page_of(std::nullopt, {{SqlValue(1)}, {SqlValue(1), SqlValue(std::string("b"))}})).rows;
  // Row-based pages need no schema. Each row keeps its own length, neither padded nor cut to match
  // the others.
  EXPECT_EQ(rows[1].size(), 2u);
  // A SMALLINT column keeps the low 16 bits.
  auto small = decode({column("s", 2)}, page_of(std::vector<TColumn>{{std::vector<std::int32_t>{-5}, ""}}));
  EXPECT_EQ(small.rows[0][0], SqlValue(std::int16_t{-5}));
}

TEST(DatabricksDecode, RefusedPages) {
  // No error message is set beside the status code, so the expected failure ends in the fallback
  // text "FetchResults failed".
  auto failed = page_of(std::vector<TColumn>{});
  failed.status.status_code = 3;
  auto no_rows = page_of(std::nullopt);
  // A page without any row set is an error, unlike one whose row set is empty.
  no_rows.results.reset();
  auto arrow = page_of(std::nullopt);
  arrow.results->arrow_batches = {"batch"};
  struct Case {
    TFetchResultsResp page;
    std::string failure;
  } cases[] = {
      {failed, "Status error: 3 FetchResults failed"},
      {no_rows, "Operation failed: No row set returned from fetch"},
      {arrow,
       "Unsupported result format: Arrow IPC result format is not supported; disable Arrow results on the "
       "cluster"},
  };
  for (auto& c : cases) {
    try {
      // The schema can be empty because these pages are refused before any value needs a type.
      decode({}, std::move(c.page));
      ADD_FAILURE() << "decoded";
    } catch (const DatabricksError& e) {
      EXPECT_EQ(e.what(), c.failure);
    }
  }
  // Numeric ids are turned into names, names pass through unchanged, and a column without any type
  // entry becomes UNKNOWN.
  EXPECT_EQ(columns_from_schema({column("a", 4), column("b", 23), column("c", "MAP"), {"d", {}, 0, {}}}),
            (std::vector<result::Column>{{"a", "BIGINT"}, {"b", "STRING"}, {"c", "MAP"}, {"d", "UNKNOWN"}}));
}

// A statement that finishes at once with a result set, without rows in its direct results.
tcli::TExecuteStatementResp finished_without_rows(std::optional<TGetResultSetMetadataResp> metadata) {
  // The flag is set on both the handle and the operation status so that the two agree. The
  // dereferences rely on finished_statement() filling both of them.
  auto r = tcli::testing::finished_statement();
  r.operation_handle->has_result_set = true;
  r.direct_results->operation_status->has_result_set = true;
  r.direct_results->result_set_metadata = std::move(metadata);
  return r;
}

// Format 1 is the default for tests that are not about the format. std::nullopt leaves the field
// out of the reply altogether.
TGetResultSetMetadataResp metadata(std::optional<std::int32_t> format = 1) {
  TGetResultSetMetadataResp m;
  m.schema = std::vector<TColumnDesc>{column("n", 4)};
  m.result_format = format;
  return m;
}

class DatabricksFetch : public DatabricksTest {
 protected:
  // Pages of one BIGINT column holding `values`; more rows after each but the last.
  void serve_pages(std::vector<std::vector<std::int64_t>> pages, bool embed_metadata) {
    // The handler outlives this call, so it holds its own copy of the pages. A fetch beyond the
    // last page makes at() throw instead of serving made-up rows.
    fake.on("FetchResults", [this, pages, embed_metadata](const Call& c) {
      const auto n = static_cast<std::size_t>(served_++);
      // With two pages, n = 0 gives 1 < 2 and the flag is true; n = 1 gives 2 < 2 and the flag is
      // left out. The client has to take an absent flag as the end.
      auto p = page_of(std::vector<TColumn>{{pages.at(n), ""}}, {},
                       n + 1 < pages.size() ? std::optional<bool>(true) : std::nullopt);
      // Only the first page carries metadata, so the client must keep it for the later ones.
      if (embed_metadata && n == 0) p.result_set_metadata = metadata();
      return ok(c, p);
    });
  }
  std::vector<Call> fetches() const {
    std::vector<Call> out;
    for (const auto& c : fake.calls())
      if (c.method == "FetchResults") out.push_back(c);
    return out;
  }
  // Index of the next page to serve. It runs on across statements, so a test that runs several
  // must set it back to 0 first.
  std::atomic<int> served_{0};
};

TEST_F(DatabricksFetch, PagesWithEmbeddedMetadata) {
  auto client = connect();
  fake.on("ExecuteStatement", [](const Call& c) { return ok(c, finished_without_rows(std::nullopt)); });
  serve_pages({{1, 2}, {3}}, true);
  auto result = run(client, "SELECT n");
  EXPECT_EQ(result.columns, (std::vector<result::Column>{{"n", "BIGINT"}}));
  EXPECT_EQ(result.rows,
            (result::RowList{
                {SqlValue(std::int64_t{1})}, {SqlValue(std::int64_t{2})}, {SqlValue(std::int64_t{3})}}));
  const auto f = fetches();
  ASSERT_EQ(f.size(), 2u);
  // The first fetch sends 4 in field 2 and the following one sends 0. Field 0x503 asks for
  // metadata with the page and is sent only while the client has none.
  EXPECT_EQ(f[0].req.at(2).integer(), 4);
  EXPECT_EQ(f[0].req.at(3).integer(), 100000);
  EXPECT_EQ(f[0].req.at(0x503).integer(), 1);
  EXPECT_EQ(f[1].req.at(2).integer(), 0);
  EXPECT_FALSE(f[1].req.has(0x503) || f[1].req.has(4));
  auto methods = fake.methods();
  // The metadata on the first page makes a separate call for it needless.
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "GetResultSetMetadata"), 0);
}

TEST_F(DatabricksFetch, MetadataWithoutRowsAndMetadataAsked) {
  auto client = connect();
  // Here the direct results already bring the metadata, so the only fetch must not ask for it
  // again.
  fake.on("ExecuteStatement", [](const Call& c) { return ok(c, finished_without_rows(metadata())); });
  serve_pages({{7}}, false);
  EXPECT_EQ(run(client, "S").rows.size(), 1u);
  ASSERT_EQ(fetches().size(), 1u);
  EXPECT_EQ(fetches()[0].req.at(2).integer(), 4);
  EXPECT_FALSE(fetches()[0].req.has(0x503));

  // Neither the direct results nor the first page carry metadata: GetResultSetMetadata is asked.
  served_ = 0;
  fake.on("ExecuteStatement", [](const Call& c) { return ok(c, finished_without_rows(std::nullopt)); });
  fake.on("GetResultSetMetadata", [](const Call& c) { return ok(c, metadata()); });
  serve_pages({{7}}, false);
  EXPECT_EQ(run(client, "S").rows.size(), 1u);
  auto methods = fake.methods();
  // The calls of both runs are counted together, so a total of 1 also proves that the first run
  // did not ask.
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "GetResultSetMetadata"), 1);
}

// Formats 1 and 2 and an absent format are let through, while 0 and 3 are refused. A failed status
// is reported with the server's own message when there is one.
TEST_F(DatabricksFetch, MetadataChecks) {
  auto client = connect();
  auto failed = metadata();
  failed.status.status_code = 2;
  failed.status.error_message = "no such table";
  auto no_schema = metadata();
  no_schema.schema.reset();
  struct Case {
    TGetResultSetMetadataResp metadata;
    std::string failure;  // empty: accepted
  } cases[] = {
      {metadata(0),
       "Unsupported result format: result format 0 is not supported; disable Arrow results on the cluster"},
      {metadata(3),
       "Unsupported result format: result format 3 is not supported; disable Arrow results on the cluster"},
      {metadata(2), ""},
      {metadata(std::nullopt), ""},
      {failed, "Status error: 2 no such table"},
      {no_schema, "Operation failed: No schema returned from metadata"},
  };
  serve_pages({{1}}, false);
  for (const auto& c : cases) {
    // Each accepted case uses up the single page. Without the reset, the next accepted case would
    // ask for page 1 and at() would throw.
    served_ = 0;
    // The handler refers to the current case, so it has to be installed anew on each turn before
    // the statement runs.
    fake.on("ExecuteStatement",
            [&](const Call& call) { return ok(call, finished_without_rows(c.metadata)); });
    if (c.failure.empty()) {
      EXPECT_NO_THROW(run(client, "S"));
    } else {
      EXPECT_EQ(run_failure(client, "S"), c.failure);
    }
  }
}

TEST_F(DatabricksFetch, EveryRowOfTheDirectResults) {
  auto client = connect();
  TRowSet rows;
  rows.columns = std::vector<TColumn>{{std::vector<std::int64_t>{5}, ""}};
  fake.on("ExecuteStatement", [&](const Call& c) {
    return ok(c, tcli::testing::finished_statement(std::vector<TColumnDesc>{column("n", 4)}, rows, true));
  });
  auto result = run(client, "SELECT 5");
  EXPECT_EQ(result.rows, (result::RowList{{SqlValue(std::int64_t{5})}}));
  // With the rows already in the direct results, no fetch, metadata or other call follows the
  // statement.
  EXPECT_EQ(fake.methods().back(), "ExecuteStatement");
}

}  // namespace
}  // namespace qx::engines::testing
