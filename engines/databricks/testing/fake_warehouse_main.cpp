// The fake warehouse as a program, for scripts (qx-invoke, the bench): prints its port, then serves until
// stdin closes. Each ExecuteStatement text is appended to the --log file, one JSON string a line.
//   "fail ..."            fails with the error state and "cannot run fail ..."
//   the version statement one text cell of three lines
//   "SELECT bench"        --rows rows of five columns (BIGINT, DOUBLE, STRING, BOOLEAN, INT) in --pages
//                         column-based pages fetched one by one
//   a catalog statement   the catalog below: catalogs main and samples, schemas default and sales, a table
//                         sales.orders keyed on id and a view sales.recent
//   anything else         finishes at once without rows

#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "engines/databricks/testing/fake_warehouse.h"

using namespace qx::engines::tcli;
using namespace qx::engines::tcli::testing;
namespace thrift = qx::engines::thrift;

namespace {

std::vector<TColumnDesc> bench_schema() {
  return {{"id", {std::int32_t{4}}, 1, {}},
          {"score", {std::int32_t{6}}, 2, {}},
          {"name", {std::int32_t{7}}, 3, {}},
          {"flag", {std::int32_t{0}}, 4, {}},
          {"n", {std::int32_t{3}}, 5, {}}};
}

// Page p of the bench result, encoded once and served as often as asked.
std::string bench_page(std::int64_t first, std::int64_t count, bool more) {
  std::vector<std::int64_t> ids;
  std::vector<double> scores;
  std::vector<std::string> names;
  std::vector<bool> flags;
  std::vector<std::int32_t> ns;
  for (std::int64_t i = first; i < first + count; ++i) {
    ids.push_back(i);
    scores.push_back(static_cast<double>(i) * 0.5);
    names.push_back("name-" + std::to_string(i));
    flags.push_back(i % 2 == 0);
    ns.push_back(static_cast<std::int32_t>(i % 1000));
  }
  TFetchResultsResp page;
  page.has_more_rows = more;
  page.results = TRowSet{};
  page.results->columns = std::vector<TColumn>{{ids, ""}, {scores, ""}, {names, ""}, {flags, ""}, {ns, ""}};
  thrift::Writer w(kNoLimit);
  write_response(w, page);
  return w.take();
}

using qx::result::SqlValue;
std::string text(const char* v) {
  return v;
}

TColumnDesc column(const char* name, std::int32_t type, std::int32_t position) {
  return {name, {type}, position, {}};
}
constexpr std::int32_t kBoolean = 0, kInt = 3, kString = 7;

// SHOW CATALOGS/SCHEMAS/TABLES/VIEWS and information_schema.columns as the warehouse answers them, for
// the catalog main.
std::optional<std::pair<std::vector<TColumnDesc>, TRowSet>> catalog(const std::string& sql) {
  TRowSet rows;
  if (sql == "SHOW CATALOGS") {
    rows.rows = {{text("samples")}, {text("main")}};
    return std::pair{std::vector{column("catalog", kString, 1)}, rows};
  }
  if (sql == "SELECT current_catalog()") {
    rows.rows = {{text("main")}};
    return std::pair{std::vector{column("current_catalog()", kString, 1)}, rows};
  }
  if (sql == "SHOW SCHEMAS") {
    rows.rows = {{text("sales")}, {text("default")}, {text("information_schema")}};
    return std::pair{std::vector{column("databaseName", kString, 1)}, rows};
  }
  if (sql == "SHOW TABLES IN `sales`") {
    rows.rows = {{text("sales"), text("recent"), SqlValue(false)},
                 {text("sales"), text("orders"), SqlValue(false)},
                 {text(""), text("scratch"), SqlValue(true)}};
    return std::pair{std::vector{column("database", kString, 1), column("tableName", kString, 2),
                                 column("isTemporary", kBoolean, 3)},
                     rows};
  }
  if (sql == "SHOW VIEWS IN `sales`") {
    rows.rows = {{text("sales"), text("recent"), SqlValue(false), SqlValue(false)}};
    return std::pair{std::vector{column("namespace", kString, 1), column("viewName", kString, 2),
                                 column("isTemporary", kBoolean, 3), column("isMaterialized", kBoolean, 4)},
                     rows};
  }
  if (sql.find("FROM information_schema.columns c") != std::string::npos) {
    if (sql.find("c.table_schema = 'sales' AND c.table_name = 'orders'") != std::string::npos)
      rows.rows = {{text("id"), text("bigint"), text("NO"), SqlValue(std::int32_t{1}), SqlValue()},
                   {text("note"), text("string"), text("YES"), SqlValue(std::int32_t{0}), text("'none'")}};
    return std::pair{std::vector{column("column_name", kString, 1), column("full_data_type", kString, 2),
                                 column("is_nullable", kString, 3), column("position", kInt, 4),
                                 column("column_default", kString, 5)},
                     rows};
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::string log_path;
  std::int64_t rows = 1000000, pages = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--log") log_path = argv[i + 1];
    if (flag == "--rows") rows = std::stoll(argv[i + 1]);
    if (flag == "--pages") pages = std::stoll(argv[i + 1]);
  }
  const std::int64_t per_page = (rows + pages - 1) / pages;
  std::vector<std::string> encoded;
  std::mutex log_mutex;
  std::ofstream log;
  if (!log_path.empty()) log.open(log_path, std::ios::app);
  std::atomic<std::size_t> served{0};

  FakeWarehouse fake;
  fake.on("ExecuteStatement", [&](const Call& c) {
    const std::string sql = c.statement();
    {
      std::lock_guard lock(log_mutex);
      if (log.is_open()) log << nlohmann::json(sql).dump() << std::endl;
    }
    if (sql.starts_with("fail")) {
      auto r = finished_statement();
      r.direct_results->operation_status->operation_state = 5;
      r.direct_results->operation_status->display_message = "cannot run " + sql;
      return ok(c, r);
    }
    if (sql.find("'Databricks SQL: '") != std::string::npos) {
      TRowSet version;
      version.rows = {{qx::result::SqlValue(
          std::string("Apache Spark: 3.5.0\nDatabricks Runtime: 15.4\nDatabricks SQL: null"))}};
      return ok(
          c, finished_statement(std::vector<TColumnDesc>{{"info", {std::int32_t{7}}, 1, {}}}, version, true));
    }
    if (auto answer = catalog(sql)) return ok(c, finished_statement(answer->first, answer->second, true));
    if (sql.starts_with("SELECT bench")) {
      served = 0;
      auto r = finished_statement();
      r.operation_handle->has_result_set = true;
      r.direct_results->operation_status->has_result_set = true;
      TGetResultSetMetadataResp m;
      m.schema = bench_schema();
      m.result_format = 1;
      r.direct_results->result_set_metadata = m;
      return ok(c, r);
    }
    return ok(c, finished_statement());
  });
  fake.on("FetchResults", [&](const Call& c) {
    const std::size_t p = served++;
    if (encoded.empty()) return Answer{500, "no pages"};
    // The response struct is encoded once; the message around it is written per reply.
    thrift::Writer w(kNoLimit);
    w.message_begin(c.method, thrift::MessageType::Reply, c.seq);
    w.field(thrift::TType::Struct, 0);
    std::string head = w.take();
    return Answer{200, head + encoded[std::min(p, encoded.size() - 1)] + std::string(1, '\0')};
  });
  for (std::int64_t p = 0; p < pages; ++p) {
    const std::int64_t first = p * per_page;
    const std::int64_t count = std::max<std::int64_t>(0, std::min(per_page, rows - first));
    encoded.push_back(bench_page(first, count, p + 1 < pages));
  }
  std::cout << fake.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
