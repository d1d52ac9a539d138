/*
 * Answers HTTP requests in the JSON forms of five SQL services. Three run their statements on one
 * SQLite connection through run_all, whose Outcome values become each service's rows and cells;
 * the other two give a fixed catalog reply or the one a test has set. Handlers other than /status
 * first call enter(), which counts a request and may hold it, then check credentials. db_mutex_
 * guards the connection, script_mutex_ the set replies and the request counters. Both constructors
 * call routes(), which opens the database before any handler can need it.
 */
#include "services/testing/sql_services_fake.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <variant>
#include <vector>

#include "support/base64.h"

namespace qx::services::testing {
namespace {

using nlohmann::json;
// Pipeline replies keep their members in the order servers write them: "type" first.
using ordered = nlohmann::ordered_json;

// A type of its own, so that std::visit can tell a BLOB from TEXT and give each its own JSON form.
struct Blob {
  std::vector<std::uint8_t> bytes;
};
using Cell = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// What one statement gave. `types` runs parallel to `names`, and each row holds one cell per name.
// Empty `names` means that the statement returns no columns, which the handlers use to choose
// between rows and a change count.
struct Outcome {
  std::vector<std::string> names;
  std::vector<std::string> types;
  std::vector<std::vector<Cell>> rows;
  std::int64_t changes = 0;
  std::int64_t last_insert_id = 0;
  std::optional<std::string> error;
};

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char can hold.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Every statement of `sql` in turn; the first failure ends the list with its error.
std::vector<Outcome> run_all(sqlite3* db, const std::string& sql) {
  std::vector<Outcome> out;
  const char* at = sql.c_str();
  const char* end = at + sql.size();
  while (at < end) {
    // Each statement is prepared only after the one before it has run, so a CREATE TABLE can be
    // followed by an INSERT into that table in the same text.
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, at, static_cast<int>(end - at), &stmt, &tail) != SQLITE_OK) {
      Outcome o;
      o.error = sqlite3_errmsg(db);
      out.push_back(std::move(o));
      return out;
    }
    // SQLite leaves `tail` just past the statement it compiled, so the next turn starts there.
    at = tail;
    if (!stmt) continue;  // white space or a comment
    Outcome o;
    const int n = sqlite3_column_count(stmt);
    for (int i = 0; i < n; ++i) {
      o.names.emplace_back(sqlite3_column_name(stmt, i));
      // SQLite gives no declared type for an expression such as count(*) or for a column declared
      // without one; both become an empty string. Others are lowered, so INTEGER is reported as
      // "integer".
      const char* t = sqlite3_column_decltype(stmt, i);
      o.types.push_back(t ? lower(t) : std::string());
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      auto& row = o.rows.emplace_back();
      for (int i = 0; i < n; ++i) {
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_INTEGER:
            row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
            break;
          case SQLITE_FLOAT:
            row.emplace_back(sqlite3_column_double(stmt, i));
            break;
          case SQLITE_TEXT:
            // The length comes from SQLite and not from a terminator, so text with a NUL inside is
            // kept whole.
            row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                                         static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
            break;
          case SQLITE_BLOB: {
            // For a BLOB of no bytes SQLite returns a null pointer and a length of 0, which makes
            // an empty vector.
            const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
            row.emplace_back(Blob{std::vector<std::uint8_t>(p, p + sqlite3_column_bytes(stmt, i))});
            break;
          }
          // What is left is SQLITE_NULL, stored as the variant's first alternative,
          // std::monostate.
          default:
            row.emplace_back();
        }
      }
    }
    // The message is read before sqlite3_finalize, while it still belongs to this statement. Rows
    // read before a failing step stay in the Outcome beside the error.
    if (rc != SQLITE_DONE) o.error = sqlite3_errmsg(db);
    // Both numbers belong to the connection and not to the statement: a SELECT after a one-row
    // INSERT still sees 1 change here. The Turso and D1 handlers therefore report 0 when there are
    // columns.
    o.changes = sqlite3_changes64(db);
    o.last_insert_id = sqlite3_last_insert_rowid(db);
    sqlite3_finalize(stmt);
    // Read before the move below, which leaves `o` unfit to be asked.
    const bool failed = o.error.has_value();
    out.push_back(std::move(o));
    if (failed) return out;
  }
  return out;
}

// rqlite and D1 write BLOBs as arrays of byte values.
json plain_cell(const Cell& c) {
  // The other alternatives map straight to JSON: integers and doubles to numbers, text to a
  // string. A BLOB x'00ff' becomes [0,255].
  return std::visit(
      [](const auto& v) -> json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, Blob>) {
          return json(v.bytes);
        } else {
          return json(v);
        }
      },
      c);
}

// Turso's cells carry base64 without its padding: the bytes 0 and 1 encode as "AAE=" and leave
// here as "AAE".
std::string unpadded_base64(const std::vector<std::uint8_t>& bytes) {
  std::string s = base64_encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

// Each cell names its own type. Integers travel as strings, so that 9223372036854775807 survives
// JSON readers that keep numbers as doubles; floats stay JSON numbers.
ordered hrana_cell(const Cell& c) {
  return std::visit(
      [](const auto& v) -> ordered {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return {{"type", "null"}};
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return {{"type", "integer"}, {"value", std::to_string(v)}};
        } else if constexpr (std::is_same_v<T, double>) {
          return {{"type", "float"}, {"value", v}};
        } else if constexpr (std::is_same_v<T, std::string>) {
          return {{"type", "text"}, {"value", v}};
        } else {
          return {{"type", "blob"}, {"base64", unpadded_base64(v.bytes)}};
        }
      },
      c);
}

template <class Json>
Json rows_json(const Outcome& o, Json (*cell)(const Cell&)) {
  // Starts as an array, so that a result without rows is written as [] and not as null.
  Json rows = Json::array();
  for (const auto& r : o.rows) {
    Json row = Json::array();
    for (const auto& c : r) row.push_back(cell(c));
    rows.push_back(std::move(row));
  }
  return rows;
}

// With a charset, as the services name their JSON. The HTTP library compresses only a bare
// "application/json": so a client that accepts compressed replies gets the same bytes, for the same work of
// the server, as one that does not (its slowest compression would otherwise dominate any timing).
template <class Json = json>
void send_json(httplib::Response& res, const Json& body, int status = 200) {
  res.status = status;
  // The replace handler puts U+FFFD where TEXT is not valid UTF-8; the default handler would throw
  // instead of sending a reply.
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

// The services' catalog statements, answered from one fixed catalog as their documentation shows the replies:
// Workers Analytics Engine's SHOW TABLES lists the account's datasets; R2 SQL's SHOW DATABASES lists the
// bucket's namespaces, SHOW TABLES IN a namespace its tables, DESCRIBE a table its columns.
std::optional<std::string> wae_catalog(const std::string& sql) {
  // The match is exact: "show tables" or "SHOW TABLES;" falls through to the scripted reply.
  if (sql != "SHOW TABLES") return std::nullopt;
  return json{{"meta", {{{"name", "dataset"}, {"type", "String"}}}},
              {"data", {{{"dataset", "errors"}}, {{"dataset", "clicks"}}}},
              {"rows", 2}}
      .dump();
}

std::optional<std::string> r2_catalog(const std::string& body) {
  // With exceptions turned off, a malformed body parses to a discarded value, which is not an
  // object, and so ends in the scripted reply too.
  const json request = json::parse(body, nullptr, false);
  if (!request.is_object() || !request.contains("query") || !request["query"].is_string())
    return std::nullopt;
  const std::string sql = request["query"];
  const auto reply = [](const std::vector<std::string>& names,
                        const std::vector<std::vector<std::string>>& rows) {
    json schema = json::array(), data = json::array();
    for (const auto& n : names)
      schema.push_back({{"name", n}, {"descriptor", {{"type", {{"name", "utf8"}}}}}});
    for (const auto& r : rows) {
      json row = json::object();
      // Indexes each row by the column names, so a row needs at least as many values as there are
      // names.
      for (std::size_t i = 0; i < names.size(); ++i) row[names[i]] = r[i];
      data.push_back(std::move(row));
    }
    return json{{"result", {{"schema", schema}, {"rows", data}}}, {"success", true}}.dump();
  };
  if (sql == "SHOW DATABASES") return reply({"namespace"}, {{"logs"}, {"default"}});
  if (sql == "SHOW TABLES IN logs")
    return reply({"namespace", "table_name"}, {{"logs", "requests"}, {"logs", "events"}});
  if (sql == "DESCRIBE logs.requests")
    return reply({"column_name", "type"}, {{"at", "timestamp"}, {"path", "string"}, {"status", "int"}});
  return std::nullopt;
}

}  // namespace

namespace detail {
SqlServicesState::~SqlServicesState() {
  // Also reached when routes() throws from a constructor, since this base is complete by then; the
  // handle is closed there as well.
  if (db_) sqlite3_close(db_);
}
}  // namespace detail

// The braces initialise the state as an aggregate: `options` lands in the first member and the
// others take their defaults, so options_ has to stay first.
SqlServicesFake::SqlServicesFake(SqlServicesOptions options) : SqlServicesState{std::move(options)} {
  routes();
}

SqlServicesFake::SqlServicesFake(SqlServicesOptions options, const net::testing::PemPair& tls)
    : SqlServicesState{std::move(options)}, engines::testing::FakeEngine(tls) {
  routes();
}

// Lets held requests go, so that the server can stop.
SqlServicesFake::~SqlServicesFake() {
  // A hold of 0 satisfies the wait in enter(), so held handlers wake at once and need not sit out
  // their 10 seconds.
  hold_until(0);
}

void SqlServicesFake::run(const std::string& sql) {
  std::lock_guard lock(db_mutex_);
  // Throws the first failure's text. Statements that ran before it keep their effect.
  for (const auto& o : run_all(db_, sql)) {
    if (o.error) throw std::runtime_error(*o.error);
  }
}

std::int64_t SqlServicesFake::count(const std::string& table) {
  std::lock_guard lock(db_mutex_);
  auto out = run_all(db_, "SELECT count(*) FROM " + table);
  // A failed query leaves no rows, so a missing table shows as std::out_of_range from at() and not
  // as SQLite's message.
  return std::get<std::int64_t>(out.at(0).rows.at(0).at(0));
}

void SqlServicesFake::wae_reply(int status, std::string body) {
  std::lock_guard lock(script_mutex_);
  wae_ = {status, std::move(body)};
}

void SqlServicesFake::r2_reply(int status, std::string body) {
  std::lock_guard lock(script_mutex_);
  r2_ = {status, std::move(body)};
}

void SqlServicesFake::hold_until(std::size_t n) {
  std::lock_guard lock(script_mutex_);
  hold_ = n;
  // A new hold starts its count and its maximum afresh. in_flight_ is left alone, because requests
  // already running will still take themselves off it.
  waiting_ = 0;
  together_ = false;
  most_ = 0;
  arrived_.notify_all();
}

bool SqlServicesFake::held_together() const {
  std::lock_guard lock(script_mutex_);
  return together_;
}

std::size_t SqlServicesFake::most_at_once() const {
  std::lock_guard lock(script_mutex_);
  return most_;
}

std::shared_ptr<void> SqlServicesFake::enter() {
  std::unique_lock lock(script_mutex_);
  // Counted before any hold, so waiting requests are part of the maximum too.
  most_ = std::max(most_, ++in_flight_);
  // A shared_ptr made from nullptr with a deleter still runs that deleter, when its last copy
  // goes. The returns below hand the guard on, so the deleter does not run while this function
  // holds the mutex it locks.
  std::shared_ptr<void> guard(nullptr, [this](void*) {
    std::lock_guard l(script_mutex_);
    --in_flight_;
  });
  if (hold_ == 0) return guard;
  // With hold_until(3), the first two requests wait and the third wakes them. Later ones find the
  // count already reached and pass without waiting.
  if (++waiting_ >= hold_) {
    together_ = true;
    arrived_.notify_all();
    return guard;
  }
  // The wait releases script_mutex_, which lets the other requests come in and be counted.
  arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return together_ || hold_ == 0; });
  return guard;
}

void SqlServicesFake::routes() {
  // Every ":memory:" connection has a database of its own, so all handlers, run() and count() must
  // share this one handle.
  if (sqlite3_open(":memory:", &db_) != SQLITE_OK)
    throw std::runtime_error("the fake's database did not open");
  const std::size_t threads = options_.threads;
  // A held request keeps its worker thread, so a hold for more requests than `threads` can only
  // end by its timeout. The HTTP library owns and deletes the pool.
  server().new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  const std::string bearer = "Bearer " + options_.token;

  // ---- remote Turso ----
  server().Post(
      "/v2/pipeline", recorded([this, bearer](const httplib::Request& req, httplib::Response& res) {
        auto flight = enter();
        if (req.get_header_value("Authorization") != bearer) {
          res.status = 401;
          res.set_content("Unauthorized", "text/plain");
          return;
        }
        const json body = json::parse(req.body);
        ordered results = ordered::array();
        // Held for the whole pipeline, so that no other request's statements come between these or
        // change the connection's error text and counters.
        std::lock_guard lock(db_mutex_);
        for (const auto& r : body.at("requests")) {
          const std::string type = r.at("type");
          if (type == "close") {
            results.push_back(ordered{{"type", "ok"}, {"response", {{"type", "close"}}}});
            continue;
          }
          // An execute carries its SQL inside "stmt"; any type other than that and "close" is read
          // as a sequence, with the SQL beside the type.
          const bool execute = type == "execute";
          const std::string sql =
              execute ? r.at("stmt").at("sql").get<std::string>() : r.at("sql").get<std::string>();
          auto outcomes = run_all(db_, sql);
          // run_all stops at the first failure, so only the last outcome can hold an error.
          if (!outcomes.empty() && outcomes.back().error) {
            // A sequence that fails after its BEGIN leaves the shared connection inside the
            // transaction. Rolling back undoes its earlier statements and lets the next BEGIN
            // succeed; autocommit is 0 only while a transaction is open.
            if (!execute && sqlite3_get_autocommit(db_) == 0)
              sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            results.push_back(
                ordered{{"type", "error"},
                        {"error", {{"message", *outcomes.back().error}, {"code", "SQLITE_ERROR"}}}});
            continue;
          }
          if (!execute) {
            results.push_back(ordered{{"type", "ok"}, {"response", {{"type", "sequence"}}}});
            continue;
          }
          // The reply describes the last statement only; SQL with nothing to run gives no columns,
          // no rows and zero counts.
          const Outcome last = outcomes.empty() ? Outcome{} : outcomes.back();
          ordered cols = ordered::array();
          for (std::size_t i = 0; i < last.names.size(); ++i) {
            cols.push_back(ordered{{"name", last.names[i]},
                                   {"decltype", last.types[i].empty() ? ordered() : ordered(last.types[i])}});
          }
          results.push_back(ordered{{"type", "ok"},
                                    {"response",
                                     {{"type", "execute"},
                                      {"result",
                                       {{"cols", cols},
                                        {"rows", rows_json(last, hrana_cell)},
                                        {"affected_row_count", last.names.empty() ? last.changes : 0},
                                        {"last_insert_rowid", std::to_string(last.last_insert_id)},
                                        {"query_duration_ms", 0.25}}}}}});
        }
        send_json(res, ordered{{"baton", nullptr}, {"base_url", nullptr}, {"results", results}});
      }));

  // ---- rqlite ----
  const auto authorised = [this](const httplib::Request& req, httplib::Response& res) {
    // Without configured credentials every request passes, whatever header it sends.
    if (!options_.basic) return true;
    const std::string pair = options_.basic->first + ":" + options_.basic->second;
    const std::string expected =
        "Basic " + base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()));
    if (req.get_header_value("Authorization") == expected) return true;
    res.status = 401;
    res.set_content("unauthorized", "text/plain");
    return false;
  };
  const auto rqlite = [this, authorised](const httplib::Request& req, httplib::Response& res) {
    auto flight = enter();
    if (!authorised(req, res)) return;
    const json statements = json::parse(req.body);
    // Only the parameter's presence counts; its value is not read.
    const bool transaction = req.has_param("transaction");
    const bool reads = req.path != "/db/execute";
    json results = json::array();
    std::lock_guard lock(db_mutex_);
    if (transaction) sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& s : statements) {
      auto outcomes = run_all(db_, s.get<std::string>());
      // One entry may hold several statements; its single result is that of the last.
      const Outcome o = outcomes.empty() ? Outcome{} : outcomes.back();
      json r = json::object();
      if (o.error) {
        r["error"] = *o.error;
      } else if (reads && !o.names.empty()) {
        r["columns"] = o.names;
        r["types"] = o.types;
        // "values" is left out when there are no rows, while columns and types are still given.
        if (!o.rows.empty()) r["values"] = rows_json(o, plain_cell);
      } else {
        r["last_insert_id"] = o.last_insert_id;
        r["rows_affected"] = o.changes;
      }
      if (req.has_param("timings")) r["time"] = 0.0015;
      results.push_back(std::move(r));
      // In a transaction the statements after a failure do not run and get no result. Outside one
      // the loop goes on, each statement with its own result or error.
      if (o.error && transaction) break;
    }
    if (transaction) {
      // The break above makes the failing result the last one, so looking at the last is enough to
      // choose between ROLLBACK and COMMIT.
      const bool failed = !results.empty() && results.back().contains("error");
      sqlite3_exec(db_, failed ? "ROLLBACK" : "COMMIT", nullptr, nullptr, nullptr);
    }
    // A braced list cannot tell the template its type, so these replies use the default, plain
    // json.
    send_json(res, {{"results", results}, {"time", 0.002}});
  };
  server().Post("/db/query", recorded(rqlite));
  server().Post("/db/request", recorded(rqlite));
  server().Post("/db/execute", recorded(rqlite));
  // Does not call enter(), so status requests are neither held nor counted.
  server().Get(
      "/status", recorded([authorised](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req, res)) return;
        send_json(res,
                  {{"build", {{"version", "v8.36.1"}, {"branch", "master"}}},
                   {"store",
                    {{"sqlite3", {{"version", SQLITE_VERSION}, {"path", ":memory:"}}}, {"dir", "/data"}}}});
      }));

  // ---- Cloudflare D1 ----
  server().Post(
      R"(/client/v4/accounts/([^/]+)/d1/database/([^/]+)/raw)",
      recorded([this, bearer](const httplib::Request& req, httplib::Response& res) {
        auto flight = enter();
        if (req.get_header_value("Authorization") != bearer) {
          send_json(
              res, {{"errors", {{{"code", 10000}, {"message", "Authentication error"}}}}, {"success", false}},
              401);
          return;
        }
        const std::string sql = json::parse(req.body).at("sql");
        std::lock_guard lock(db_mutex_);
        auto outcomes = run_all(db_, sql);
        // One failure turns the whole reply into an error, without the results of statements that
        // ran before it.
        if (!outcomes.empty() && outcomes.back().error) {
          send_json(res,
                    {{"errors", {{{"code", 7500}, {"message", *outcomes.back().error}}}}, {"success", false}},
                    400);
          return;
        }
        json items = json::array();
        // Each statement gets an item of its own here, where the pipeline reports only the last.
        for (const auto& o : outcomes) {
          items.push_back({{"results", {{"columns", o.names}, {"rows", rows_json(o, plain_cell)}}},
                           {"meta",
                            {{"changes", o.names.empty() ? o.changes : 0},
                             {"duration", 0.4},
                             {"last_row_id", o.last_insert_id}}},
                           {"success", true}});
        }
        send_json(res, {{"result", items}, {"success", true}, {"errors", json::array()}});
      }));

  // ---- Workers Analytics Engine and R2 SQL: scripted ----
  using Catalog = std::optional<std::string> (*)(const std::string&);
  // `which` points to a member and not to a value, so each request reads the reply as it is then,
  // including one set after the routes were registered.
  const auto scripted = [this, bearer](std::pair<int, std::string> SqlServicesFake::*which, Catalog catalog) {
    return [this, bearer, which, catalog](const httplib::Request& req, httplib::Response& res) {
      auto flight = enter();
      if (req.get_header_value("Authorization") != bearer) {
        res.status = 401;
        res.set_content("unauthorized", "text/plain");
        return;
      }
      std::pair<int, std::string> reply;
      // The catalog comes first: SHOW TABLES is answered with 200 even after wae_reply has set
      // another status.
      if (auto listed = catalog(req.body)) {
        reply = {200, std::move(*listed)};
      } else {
        // This lock ends with the block, before `flight` goes and its deleter locks the same
        // mutex.
        std::lock_guard lock(script_mutex_);
        reply = this->*which;
      }
      res.status = reply.first;
      res.set_content(reply.second, "application/json");
    };
  };
  server().Post(R"(/client/v4/accounts/([^/]+)/analytics_engine/sql)",
                recorded(scripted(&SqlServicesFake::wae_, wae_catalog)));
  server().Post(R"(/api/v1/accounts/([^/]+)/r2-sql/query/([^/]+))",
                recorded(scripted(&SqlServicesFake::r2_, r2_catalog)));
}

}  // namespace qx::services::testing
