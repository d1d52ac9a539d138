// Replies whose rows are encoded while the body arrives (remote Turso, ClickHouse, rqlite, D1, Databend,
// Trino, Workers Analytics Engine, R2 SQL, BigQuery): the body served in pieces of 1 byte, 7 bytes and whole
// gives the very bytes of the document built from the row model, and a body that turns bad gives the same
// error text however it is cut. A running query's first rows leave before the rest of the body has come.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "db/connect.h"
#include "db/dispatch.h"
#include "db/engines/bigquery.h"
#include "db/result_names.h"
#include "db/testing/error_text.h"
#include "engines/testing/fake_bigquery.h"  // before anything else brings the HTTP server library
#include "result/encode.h"
#include "result/testing/first_rows_gate.h"
#include "support/runtime.h"

namespace qx::db {
namespace {

using settings::ConnectionConfig;
using settings::ConnectionKind;

// Answers every POST with `body`, written as HTTP chunks of `piece` bytes (0: one write).
class PieceServer {
 public:
  PieceServer() {
    // Sends small writes at once instead of letting TCP gather them, so that the pieces have a
    // chance to arrive separately.
    server_.set_tcp_nodelay(true);
    server_.Post(".*", [this](const httplib::Request&, httplib::Response& res) {
      // The settings are copied when the request arrives, and the provider below owns its copies.
      // A later serve() therefore does not change a response that is still being written.
      const std::string body = body_;
      const std::size_t piece = piece_ ? piece_.load() : body.size();
      const std::size_t hold_at = hold_at_;
      result::testing::FirstRowsGate* gate = gate_;
      // The library calls the provider again and again, with offset counting the body bytes
      // written so far, until done() is called or a write fails.
      res.set_chunked_content_provider(
          "application/json; charset=UTF-8",
          [body, piece, hold_at, gate](std::size_t offset, httplib::DataSink& sink) {
            // Also ends an empty body on the first call, before a write of zero bytes is tried.
            if (offset >= body.size()) {
              sink.done();
              return true;
            }
            // Waits on the server's thread before the first held byte is written; everything
            // before the mark has gone out in earlier calls.
            if (gate && offset == hold_at) gate->hold();
            // The last piece may be shorter: a body of 20 bytes in pieces of 7 goes out as 7, 7
            // and 6.
            std::size_t n = std::min(piece, body.size() - offset);
            // Ends a write exactly at the mark. With a 100-byte body in one piece and the mark at
            // 40, the writes are 40 and then 60 bytes; without the cut, offset would jump from 0
            // to 100 and the hold would be skipped.
            if (gate && offset < hold_at) n = std::min(n, hold_at - offset);
            // A failed write returns false, which ends the response when the client has gone away.
            return sink.write(body.data() + offset, n);
          });
    });
    // Binding happens before the thread starts, so port() is already valid when the constructor
    // returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();  // a stop before the listen would be lost
  }
  ~PieceServer() {
    // Stopping makes the listen call return, which the join waits for. A thread that is still
    // joinable when destroyed would terminate the process.
    server_.stop();
    thread_.join();
  }
  // Call this between requests: body_ is a plain string that the server's thread reads when a
  // request arrives. Clearing gate_ keeps an earlier hold from applying to the new body.
  void serve(std::string body, std::size_t piece) {
    body_ = std::move(body);
    piece_ = piece;
    gate_ = nullptr;
  }
  // `body` up to its "<hold>" mark, then the rest once gate.hold() returns.
  void serve_held(const std::string& body, result::testing::FirstRowsGate& gate) {
    // The body has to contain the mark. Its position is also the offset of the first held byte
    // once the mark is cut out: "ab<hold>cd" becomes "abcd" with the hold at 2.
    const std::size_t at = body.find(kHold);
    body_ = body.substr(0, at) + body.substr(at + kHold.size());
    // One piece is enough here, as the handler splits it at the mark by itself.
    piece_ = 0;
    hold_at_ = at;
    gate_ = &gate;
  }
  static constexpr std::string_view kHold = "<hold>";
  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string body_;
  std::atomic<std::size_t> piece_{0};
  // Read only while gate_ is set, so a value left from an earlier hold does no harm.
  std::size_t hold_at_ = 0;
  // Not owned; the gate has to outlive the response that waits on it.
  result::testing::FirstRowsGate* gate_ = nullptr;
};

struct Road {
  const char* name;
  // Gets the server's port, which the roads that find their server through the environment ignore.
  ConnectionConfig (*config)(int port);
  std::vector<std::string> bodies;
  bool timed = false;  // the duration is the client's own measure, so it differs from run to run
};

ConnectionConfig turso(int port) {
  settings::TursoConfig c;
  c.database.value =
      settings::TursoDatabaseConfig::Remote{"http://127.0.0.1:" + std::to_string(port), "token"};
  return ConnectionConfig::make<ConnectionKind::Turso>(c);
}
ConnectionConfig clickhouse(int port) {
  settings::ClickHouseConfig c;
  c.host = "127.0.0.1";
  c.port = static_cast<std::uint16_t>(port);
  c.user = "default";
  return ConnectionConfig::make<ConnectionKind::ClickHouse>(c);
}
ConnectionConfig rqlite(int port) {
  settings::RqliteConfig c;
  c.host = "127.0.0.1";
  c.port = static_cast<std::uint16_t>(port);
  return ConnectionConfig::make<ConnectionKind::Rqlite>(c);
}
// The origin travels in the config here, unlike in wae() and r2sql(), which have no field set for
// it.
ConnectionConfig d1(int port) {
  settings::CloudflareD1Config c;
  c.account_id = "acc";
  c.database_id = "db";
  c.api_token = "token";
  c.api_origin = "http://127.0.0.1:" + std::to_string(port);
  return ConnectionConfig::make<ConnectionKind::CloudflareD1>(c);
}

ConnectionConfig databend(int port) {
  settings::DatabendConfig c;
  c.host = "127.0.0.1";
  c.port = static_cast<std::uint16_t>(port);
  c.user = "root";
  return ConnectionConfig::make<ConnectionKind::Databend>(c);
}
ConnectionConfig trino(int port) {
  settings::TrinoConfig c;
  c.host = "127.0.0.1";
  c.port = static_cast<std::uint16_t>(port);
  c.user = "bench";
  return ConnectionConfig::make<ConnectionKind::Trino>(c);
}
// The Cloudflare services reach their fake through the test origin (set by the test).
ConnectionConfig wae(int) {
  settings::WorkersAnalyticsEngineConfig c;
  c.account_id = "acc";
  c.api_token = "token";
  return ConnectionConfig::make<ConnectionKind::WorkersAnalyticsEngine>(c);
}
ConnectionConfig r2sql(int) {
  settings::R2SqlConfig c;
  c.account_id = "acc";
  c.bucket_name = "bucket";
  c.api_token = "token";
  return ConnectionConfig::make<ConnectionKind::R2Sql>(c);
}

// Object rows in compact text, then in the forms that leave the in-place reading of members: white space,
// escapes, keys out of order, unknown and repeated keys, numbers read by the members' own calls.
const std::string kWaeRows =
    R"({"meta":[{"name":"s","type":"String"},{"name":"i","type":"Int64"},{"name":"u","type":"UInt64"},)"
    R"({"name":"f","type":"Float64"},{"name":"n","type":"String"}],"data":[)"
    R"({"s":"first row, compact","i":-7,"u":9223372036854775808,"f":0.25,"n":null},)"
    R"({"s":"caf\u00e9 \"q\"","i":1e2,"u":18446744073709551615,"f":-0,"n":true},)"
    R"({ "s" : "spaced", "i": 3 ,"u":4,"f":5.5,"n":false },)"
    R"({"i":8,"s":"reordered","u":9,"f":1.5,"n":"x"},)"
    R"({"s":"reordered in the middle","i":8,"f":1.5,"u":9,"n":"x"},)"
    R"({"s":"an unknown member last","i":8,"u":9,"f":1.5,"n":"x","extra":{"a":[1]}},)"
    R"({"s":"old","i":1,"u":2,"f":3.0,"n":null,"s":"repeated"},)"
    R"({"\u0073":"escaped key","i":-9223372036854775808,"u":0,"f":12345678901234567890,"n":""},)"
    R"({"s":"last row, compact again","i":42,"u":43,"f":0.5,"n":"a text longer than sixteen bytes"}],)"
    R"("rows":9})";
// The same departures from compact rows as above, with bytes and json columns added. The json
// cells run through object, null, array, text and number, one b cell is plainly not base64, and
// the last a is the largest unsigned 64-bit number, which does not fit the signed type its column
// declares.
const std::string kR2Rows =
    R"({"result":{"schema":[{"name":"a","descriptor":{"type":{"name":"int64"}}},)"
    R"({"name":"s","descriptor":{"type":{"name":"string"}}},{"name":"b","descriptor":{"type":{"name":"bytes"}}},)"
    R"({"name":"j","descriptor":{"type":{"name":"json"}}}],"rows":[)"
    R"({"a":1,"s":"compact row","b":"AP8=","j":{"x":[1,2]}},)"
    R"({"a":-2,"s":"caf\u00e9","b":"not base64!","j":null},)"
    R"({"s":"reordered","a":3.5,"b":"","j":[true],"z":1},)"
    R"({ "a" : null , "s" : "spaced" , "b" : "aGk=" , "j" : "t" },)"
    R"({"a":18446744073709551615,"s":"again compact","b":"AP8=","j":1}]},"success":true})";

// Covers the smallest signed 64-bit integer sent as text, escapes including a surrogate pair,
// blobs without padding, and a cell whose value comes before its type. The roads below also cut
// and damage this text at fixed offsets, so it has to stay longer than 500 bytes.
const std::string kTursoRows =
    R"({"baton":null,"results":[{"type":"ok","response":{"type":"execute","result":{"cols":[{"name":"i","decltype":"INTEGER"},{"name":"s"},{"name":"b","decltype":"BLOB"}],"rows":[[{"type":"integer","value":"-9223372036854775808"},{"type":"text","value":"caf\u00e9 \"q\" \ud83d\ude00 and a text longer than sixteen bytes"},{"type":"blob","base64":"AP8"}],[{"value":"7","type":"integer"},{"type":"null"},{"type":"blob","base64":""}],[{"type":"float","value":0.5},{"type":"text","value":""},{"type":"blob","base64":"aGVsbG8gd29ybGQ"}]],"affected_row_count":0,"last_insert_rowid":null,"replication_index":"1","rows_read":3,"rows_written":0,"query_duration_ms":1.6}}},{"type":"ok","response":{"type":"close"}}]})";

// Builds a new list on each call. Later tests pick entries by position (0 Turso, 2 Rqlite, 3 D1)
// and by name, so reordering or renaming a road affects them too.
std::vector<Road> roads() {
  // Each list starts with a complete document. The others move the columns behind the rows, add
  // cells that may not convert, or break the syntax after some rows could already have been
  // encoded. For Turso, one variant has a stray "@" after 300 bytes, one stops after 500 bytes and
  // one has text after the document's end.
  return {
      {"Turso",
       &turso,
       {kTursoRows,
        // A cell that does not convert, found after the rows went out: reported as the row model reports it.
        R"({"results":[{"type":"ok","response":{"type":"execute","result":{"cols":[{"name":"b"}],"rows":[[{"type":"blob","base64":"AP9"}],[{"type":"integer","value":"x"}]],"affected_row_count":0}}},{"type":"ok","response":{"type":"close"}}]})",
        R"({"results":[{"type":"ok","response":{"type":"execute","result":{"cols":[],"rows":[[{"type":"integer","value":"1"}]],"affected_row_count":0}}}]})",
        kTursoRows.substr(0, 300) + "@" + kTursoRows.substr(300), kTursoRows.substr(0, 500),
        kTursoRows + "\n x"}},
      {"ClickHouse",
       &clickhouse,
       {R"j({"meta":[{"name":"n","type":"Nullable(Int32)"},{"name":"f","type":"Float64"},{"name":"s","type":"String"},{"name":"u","type":"UInt8"}],"data":[["1","0.25","t\u00e9xt","255"],["ᴺᵁᴸᴸ","-1e300","","0","extra"],["-5","nan","\"","x"]],"rows":3,"statistics":{"elapsed":0.001}})j",
        R"({"data":[["1"]],"meta":[{"name":"n","type":"Int64"}]})",
        R"({"meta":[{"name":"n","type":"Int64"}],"data":[["1"]],"exception":"Code: 241. memory"})",
        R"({"meta":[{"name":"n","type":"Int64"}],"data":[["1"],["2",3]]})",
        R"({"meta":[{"name":"n","type":"Int64"}],"data":[["1"],["2"])"}},
      {"Rqlite",
       &rqlite,
       {R"({"results":[{"columns":["a","b"],"types":["integer","blob"],"values":[[1,[0,255]],[null,[]],[1.5,"x"]],"time":0.25}]})",
        R"({"results":[{"columns":["a"],"types":["integer"],"values":[[1],[{}]]}]})",
        R"({"results":[{"columns":["a"],"types":["integer"],"values":[[1],[2]]}], "results":[]})",
        R"({"results":[{"columns":["a"],"types":["integer"],"values":[[1],[2)"}},
      {"D1",
       &d1,
       {R"({"result":[{"results":{"columns":["a","b"],"rows":[[1,"x"],[[1,2],null]]},"meta":{"changes":2,"duration":0.4}}],"success":true})",
        R"({"result":[{"results":{"columns":["a"],"rows":[[1],[{"x":1}]]},"meta":{"changes":0,"duration":0}}]})",
        R"({"result":[{"results":{"columns":["a"],"rows":[[1],[2]]}},"meta":{}}]})"}},
      {"Databend",
       &databend,
       {R"j({"id":"q","state":"Succeeded","schema":[{"name":"i","type":"Nullable(Int32)"},{"name":"b","type":"Binary"},{"name":"t","type":"String"}],"data":[["1","00ff","x"],[null,"","y","extra"]],"stats":{"running_time_ms":1.5},"affect":{"count":4}})j",
        // Rows before the schema, kept until the page has ended.
        R"({"state":"Succeeded","data":[["7"]],"schema":[{"name":"i","type":"UInt8"}],"stats":{"running_time_ms":0}})",
        // A cell that does not convert, then the page's own error: the error is reported.
        R"({"state":"Failed","schema":[{"name":"i","type":"Int32"}],"data":[["1"],["x"]],"error":{"code":1,"message":"boom"},"stats":{"running_time_ms":0}})",
        R"({"state":"Succeeded","schema":[{"name":"i","type":"Int32"}],"data":[["1"],["x"],["2"]],"stats":{"running_time_ms":0}})",
        R"({"state":"Succeeded","schema":[{"name":"i","type":"Int32"}],"data":[["1"],["2"] x]})"}},
      {"Trino",
       &trino,
       {R"({"id":"q","columns":[{"name":"v","type":"varbinary"},{"name":"n","type":"integer"}],"data":[["AP8=",1],[null,{"a":[1,2]}],["",18446744073709551615,-1.5,true]],"updateCount":3,"stats":{"state":"FINISHED","elapsedTimeMillis":3}})",
        R"({"id":"q","data":[["AP8="]],"columns":[{"name":"v","type":"varbinary"}],"stats":{}})",
        R"({"id":"q","columns":[{"name":"v","type":"varbinary"}],"data":[["AP8="],["%%"]],"stats":{}})",
        R"({"id":"q","columns":[{"name":"v","type":"varbinary"}],"data":[["%%"]],"stats":{},"error":{"errorName":"E","errorCode":1,"errorType":"USER_ERROR","message":"boom"}})",
        R"({"id":"q","columns":[{"name":"v","type":"varchar"}],"data":[["a"],["b"]]] ,"stats":{}})"}},
      {"Workers Analytics Engine",
       &wae,
       {kWaeRows,
        R"({"meta":[{"name":"a","type":"Int64"},{"name":"s","type":"String"},{"name":"a","type":"Int64"}],"data":[{"a":1,"s":"x"},{"s":null,"a":2.5,"s":"y","z":[1]}],"rows":2})",
        R"({"data":[{"a":1}],"meta":[{"name":"a","type":"UInt64"}]})",
        R"({"meta":[{"name":"a","type":"x"}],"data":[{"a":1},{"b":2},{"a":[1]}]})",
        R"({"meta":[{"name":"a","type":"x"}],"data":[{"a":1},{"a":{}},{"b":1}]})",
        R"({"meta":[{"name":"a","type":"x"}],"data":[{"a":1},{"b":2} x]})"},
       true},
      {"R2 SQL",
       &r2sql,
       {kR2Rows,
        R"({"result":{"schema":[{"name":"a","descriptor":{"type":{"name":"int64"}}},{"name":"b","descriptor":{"type":{"name":"bytes"}}},{"name":"j","descriptor":{"type":{"name":"json"}}}],"rows":[{"a":1,"b":"AP8=","j":{"x":[1,2]}},{"j":[1],"a":null,"b":"not base64!"}]},"success":true})",
        R"({"result":{"rows":[{"a":1}],"schema":[{"name":"a","descriptor":{"type":{"name":"int64"}}}]}})",
        R"({"result":{"schema":[{"name":"a","descriptor":{"type":{"name":"int64"}}}],"rows":[{"a":1},{"b":1},{"c":1}]}})",
        R"({"result":{"schema":[{"name":"a","descriptor":{"type":{"name":"int64"}}}],"rows":[{"a":1},{"b":1} x]}})"},
       true},
  };
}

// A measured duration is the document's last 4 bytes (sql_query's tail); they are left out when `timed`.
std::string outcome(Runtime& rt, asio::awaitable<ByteBuffer> reply, const ByteBuffer& expected, bool timed) {
  try {
    // Failures may come from the request, the parsing or the encoding; all of them surface here,
    // when the reply is awaited.
    const ByteBuffer got = rt.block_on(std::move(reply));
    const std::size_t skip = timed ? 4 : 0;
    // The size checks come first because the comparison relies on them: with a 3-byte reply and a
    // skip of 4, the end of the range would lie before its start. For a timed document of 100
    // bytes, the first 96 are compared and the length still has to match.
    const bool same = got.size() == expected.size() && got.size() >= skip &&
                      std::equal(got.begin(), got.end() - skip, expected.begin());
    return same ? "the expected bytes" : "other bytes";
  } catch (const DatabaseError& e) {
    // Has to be put together exactly as in row_model(), since the two texts are compared with each
    // other.
    return std::string(database_error_kind_name(e.kind())) + ": " + e.what();
  }
}

// What the row model gives for a statement: a document's bytes, or the error text.
struct RowModel {
  // Left empty when the statement failed; the matching text below then holds the error instead.
  ByteBuffer query_doc, select_doc;
  std::string query_ref, select_ref;
};

// Sends two requests, one per statement, so the served body has to answer both. Errors other than
// DatabaseError are not recorded and end the test.
RowModel row_model(Runtime& rt, DatabaseConnection& c) {
  RowModel m;
  try {
    m.query_doc = encode_query_document(rt.block_on(database_query(c, "SELECT *")));
    // Set only after the encoding has returned, so a DatabaseError thrown while encoding is
    // recorded in the same way as one from the query.
    m.query_ref = "the expected bytes";
  } catch (const DatabaseError& e) {
    m.query_ref = std::string(database_error_kind_name(e.kind())) + ": " + e.what();
  }
  // A separate try, so that a failed query does not prevent the select from being recorded.
  try {
    m.select_doc = encode_select_document(rt.block_on(database_select(c, "SELECT *")));
    m.select_ref = "the expected bytes";
  } catch (const DatabaseError& e) {
    m.select_ref = std::string(database_error_kind_name(e.kind())) + ": " + e.what();
  }
  return m;
}

void expect_streamed_as_row_model(Runtime& rt, DatabaseConnection& c, const RowModel& m, bool timed) {
  // Comparing texts covers success and failure in one check. If the row model failed but the
  // streamed reply succeeds, a phrase about bytes meets an error text and the check fails.
  EXPECT_EQ(outcome(rt, database_query_reply(c, "SELECT *"), m.query_doc, timed), m.query_ref);
  // Compared to the last byte even on timed roads, because the duration is part of the query
  // document alone.
  EXPECT_EQ(outcome(rt, database_select_reply(c, "SELECT *"), m.select_doc, false), m.select_ref);
}

TEST(StreamedReplies, AnySplitOfTheBodyGivesTheRowModelsBytesAndErrors) {
  Runtime rt{2, 2};
  PieceServer server;
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  // Set before the first connect and kept until the last road is done, because the configs from
  // wae() and r2sql() do not carry the port.
  setenv("QX_CLOUDFLARE_API_ORIGIN", origin.c_str(), 1);
  for (const Road& road : roads()) {
    SCOPED_TRACE(road.name);
    // One connection serves all bodies of a road, so a body that fails must also leave it usable
    // for the next one.
    auto c = rt.block_on(database_connect(rt, road.config(server.port())));
    for (const std::string& body : road.bodies) {
      SCOPED_TRACE(body);
      // The reference: the whole body read into the row model, then encoded.
      server.serve(body, 0);
      const RowModel model = row_model(rt, c);
      // The uncut body is tried as well, since the streamed path differs from the row model's even
      // when everything arrives together.
      for (std::size_t piece : {1, 7, 0}) {
        SCOPED_TRACE(piece);
        server.serve(body, piece);
        expect_streamed_as_row_model(rt, c, model, road.timed);
      }
    }
  }
  // The environment belongs to the whole process, so the setting would otherwise reach later
  // tests.
  unsetenv("QX_CLOUDFLARE_API_ORIGIN");
}

// One body per road whose rows stop at "<hold>" until the first rows have left.
std::vector<std::pair<Road, std::string>> held_bodies() {
  // Returns a copy, because the list it searches is gone when the call ends. An unknown name
  // throws, so a renamed road stops the test instead of dropping out of it.
  const auto road = [](std::string name) {
    for (Road& r : roads())
      if (r.name == name) return r;
    throw std::logic_error(name);
  };
  // In each body the columns come first and the mark stands right after the first row's comma. One
  // complete row can thus be encoded under known columns while the rest is withheld.
  return {
      {road("Turso"),
       R"({"baton":null,"results":[{"type":"ok","response":{"type":"execute","result":{"cols":[{"name":"i","decltype":"INTEGER"},{"name":"s"}],"rows":[[{"type":"integer","value":"1"},{"type":"text","value":"a"}],<hold>[{"type":"integer","value":"2"},{"type":"null"}]],"affected_row_count":0,"last_insert_rowid":null,"replication_index":"1","rows_read":2,"rows_written":0,"query_duration_ms":1.6}}},{"type":"ok","response":{"type":"close"}}]})"},
      {road("ClickHouse"),
       R"j({"meta":[{"name":"n","type":"Int64"},{"name":"s","type":"Nullable(String)"}],"data":[["1","a"],<hold>["2","b"],["3","c"]],"rows":3,"statistics":{"elapsed":0.001}})j"},
      {road("Rqlite"),
       R"({"results":[{"columns":["a","b"],"types":["integer","text"],"values":[[1,"x"],<hold>[2,"y"]],"time":0.25}]})"},
      {road("D1"),
       R"({"result":[{"results":{"columns":["a","b"],"rows":[[1,"x"],<hold>[2,null]]},"meta":{"changes":0,"duration":0.4}}],"success":true})"},
      {road("Databend"),
       R"({"id":"q","state":"Succeeded","schema":[{"name":"i","type":"Int32"},{"name":"t","type":"String"}],"data":[["1","x"],<hold>["2","y"]],"stats":{"running_time_ms":1.5}})"},
      {road("Trino"),
       R"({"id":"q","columns":[{"name":"n","type":"integer"},{"name":"v","type":"varbinary"}],"data":[[1,"AP8="],<hold>[2,""]],"stats":{"state":"FINISHED","elapsedTimeMillis":3}})"},
      {road("Workers Analytics Engine"),
       R"({"meta":[{"name":"a","type":"Int64"},{"name":"s","type":"String"}],"data":[{"a":1,"s":"x"},<hold>{"a":2,"s":"y"}],"rows":2})"},
      {road("R2 SQL"),
       R"({"result":{"schema":[{"name":"a","descriptor":{"type":{"name":"int64"}}}],"rows":[{"a":1},<hold>{"a":2}]},"success":true})"},
  };
}

// Drops the 4-byte duration of a timed document, which must be at least that long. Returning a
// vector lets two results be compared directly.
std::vector<std::uint8_t> untimed(const ByteBuffer& document, bool timed) {
  return {document.begin(), document.end() - (timed ? 4 : 0)};
}

// A running query's first rows leave while the rest of its body is held back, under the reply's columns, and
// the reply is the same bytes as without them. Rows that come before their columns wait for the reply.
TEST(StreamedReplies, FirstRowsLeaveBeforeTheRestOfTheBody) {
  Runtime rt{2, 2};
  PieceServer server;
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  setenv("QX_CLOUDFLARE_API_ORIGIN", origin.c_str(), 1);
  for (const auto& [road, body] : held_bodies()) {
    SCOPED_TRACE(road.name);
    auto c = rt.block_on(database_connect(rt, road.config(server.port())));
    // The plain run needs the same text without the mark, which is not valid JSON.
    std::string whole = body;
    whole.erase(whole.find(PieceServer::kHold), PieceServer::kHold.size());
    server.serve(whole, 0);
    // Asked for without a receiver for first rows, this is the reply that the held run has to
    // reproduce.
    const ByteBuffer plain = rt.block_on(database_query_reply(c, "SELECT *"));
    // A new gate for each road, so the rows recorded for one cannot pass for those of another.
    result::testing::FirstRowsGate gate;
    server.serve_held(body, gate);
    // This thread waits for the whole reply while the server's thread waits in the gate, so the
    // first rows have to be handed over while the query is still running.
    const ByteBuffer with = rt.block_on(database_query_reply(c, "SELECT *", gate.first));
    EXPECT_EQ(untimed(with, road.timed), untimed(plain, road.timed));
    // Compared with the complete reply, because the early rows must agree with what the caller
    // finally receives.
    result::testing::expect_first_rows_of(gate, with);
  }
  // These put the rows before their columns. Positions refer to the order in roads(), and the
  // three chosen roads are not timed, so their replies can be compared whole.
  const std::vector<std::pair<Road, std::string>> columns_last = {
      {roads()[0],
       R"({"results":[{"type":"ok","response":{"type":"execute","result":{"rows":[[{"type":"integer","value":"1"}]],"cols":[{"name":"i"}],"affected_row_count":0}}},{"type":"ok","response":{"type":"close"}}]})"},
      {roads()[2], R"({"results":[{"values":[[1]],"columns":["a"],"types":["integer"]}]})"},
      {roads()[3],
       R"({"result":[{"results":{"rows":[[1]],"columns":["a"]},"meta":{"changes":0,"duration":0}}]})"},
  };
  for (const auto& [road, body] : columns_last) {
    SCOPED_TRACE(road.name);
    auto c = rt.block_on(database_connect(rt, road.config(server.port())));
    // Served without a hold: no rows may leave early here, so nothing would release it.
    server.serve(body, 0);
    result::testing::FirstRowsGate gate;
    const ByteBuffer with = rt.block_on(database_query_reply(c, "SELECT *", gate.first));
    EXPECT_EQ(with, rt.block_on(database_query_reply(c, "SELECT *")));
    // The receiver was passed in but must not have been called, since the rows had no columns to
    // go under when they were read.
    EXPECT_TRUE(gate.documents().empty());
  }
  unsetenv("QX_CLOUDFLARE_API_ORIGIN");
}

// A BigQuery connection to `fake`, which its endpoints then name until set_bigquery_endpoints({}).
DatabaseConnection bigquery_connection(Runtime& rt, engines::testing::FakeBigQuery& fake) {
  // Set before connecting, so that the connection below already finds the fake's endpoints.
  set_bigquery_endpoints(fake.endpoints());
  settings::BigQueryConfig config;
  config.project_id = "p1";
  config.auth.value = settings::BigQueryAuth::JsonKey{fake.key_text()};
  return rt.block_on(database_connect(rt, ConnectionConfig::make<ConnectionKind::BigQuery>(config)));
}

// BigQuery's reply is checked only once it has ended (jobComplete may follow the rows), so rows read
// while it arrives must give way to any failure the whole reply gives; the rows follow the schema before
// them, or wait for the one after them.
TEST(StreamedReplies, BigQueryRowsGiveWayToTheWholeReplysChecks) {
  Runtime rt{2, 2};
  engines::testing::FakeBigQuery fake;
  auto c = bigquery_connection(rt, fake);
  // Kept apart from the rows so that the bodies below can place either one first.
  const std::string schema =
      R"("schema":{"fields":[{"name":"i","type":"INT64"},{"name":"b","type":"BYTES"},{"name":"r","type":"RECORD","fields":[{"name":"x","type":"STRING"}]}]})";
  // The second row mixes nulls, a bytes cell holding "%" and one cell more than the schema has
  // fields.
  const std::string rows =
      R"("rows":[{"f":[{"v":"1"},{"v":"AP8="},{"v":{"f":[{"v":"a"}]}}]},{"f":[{"v":null},{"v":"%"},{"v":null},{"v":"extra"}]}])";
  // In order: a complete reply, rows before the schema, a job not complete, a reply without job
  // fields, a row without "f", rows given twice, rows repeated as a number, a schema whose fields
  // are not a list, a syntax error inside the rows, and a top level that is not an object. Several
  // show their fault only after good rows have been read.
  const std::vector<std::string> bodies = {
      R"({"kind":"k","jobReference":{},)" + schema + "," + rows +
          R"(,"jobComplete":true,"numDmlAffectedRows":"3"})",
      R"({"kind":"k",)" + rows + "," + schema + R"(,"jobReference":{},"jobComplete":true})",
      R"({"kind":"k","jobReference":{},)" + schema + "," + rows + R"(,"jobComplete":false})",
      R"({"kind":"k",)" + schema + "," + rows + "}",
      R"({"kind":"k","jobReference":{},)" + schema + R"(,"rows":[{"f":[]},{"g":1}],"jobComplete":true})",
      R"({"kind":"k","jobReference":{},)" + schema + R"(,"rows":[],)" + rows + R"(,"jobComplete":true})",
      R"({"kind":"k","jobReference":{},)" + schema + "," + rows + R"(,"rows":7,"jobComplete":true})",
      R"({"kind":"k","jobReference":{},"schema":{"fields":7},)" + rows + R"(,"jobComplete":true})",
      R"({"kind":"k","jobReference":{},)" + schema + R"(,"rows":[{"f":[{"v":"1"}]} x],"jobComplete":true})",
      R"([1,2])",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    // Set once per body, this reply answers four statements: the query and the select of the row
    // model, then their streamed forms.
    fake.reply("POST /bigquery/v2/projects/p1/queries", 200, body);
    // The row model is an argument and so is finished before the streamed replies are requested.
    // The query's duration differs between runs, hence the timed comparison.
    expect_streamed_as_row_model(rt, c, row_model(rt, c), true);
  }
  // The endpoints are shared state and would go on naming this test's fake after it is destroyed.
  set_bigquery_endpoints({});
}

TEST(StreamedReplies, BigQueryFirstRowsLeaveBeforeTheRestOfTheReply) {
  Runtime rt{2, 2};
  engines::testing::FakeBigQuery fake;
  auto c = bigquery_connection(rt, fake);
  const std::string body =
      R"({"kind":"k","jobReference":{},"schema":{"fields":[{"name":"i","type":"INT64"},{"name":"s","type":"STRING"}]},)"
      R"("rows":[{"f":[{"v":"1"},{"v":"a"}]},<hold>{"f":[{"v":"2"},{"v":null}]}],"jobComplete":true})";
  // The mark written in the body has to be the fake's own kHoldMark, or the erase below would not
  // find it.
  std::string whole = body;
  whole.erase(whole.find(engines::testing::FakeBigQuery::kHoldMark),
              engines::testing::FakeBigQuery::kHoldMark.size());
  fake.reply("POST /bigquery/v2/projects/p1/queries", 200, whole);
  const ByteBuffer plain = rt.block_on(database_query_reply(c, "SELECT *"));
  result::testing::FirstRowsGate gate;
  // Installed after the plain reply has been read, so only the marked body waits. The callback
  // refers to the local gate, which therefore has to live until the held reply has ended.
  fake.hold_at_mark([&gate] { gate.hold(); });
  fake.reply("POST /bigquery/v2/projects/p1/queries", 200, body);
  const ByteBuffer with = rt.block_on(database_query_reply(c, "SELECT *", gate.first));
  // Both replies carry their own measured duration, so the last 4 bytes are left out on each side.
  EXPECT_EQ(untimed(with, true), untimed(plain, true));
  // Shows that the row before the mark was handed over and that it agrees with the finished reply.
  result::testing::expect_first_rows_of(gate, with);
  set_bigquery_endpoints({});
}

}  // namespace
}  // namespace qx::db
