// Replies whose rows are encoded while the body arrives (remote Turso, ClickHouse, rqlite, D1): the body
// served in pieces of 1 byte, 7 bytes and whole gives the very bytes of the document built from the row
// model, and a body that turns bad gives the same error text however it is cut.
#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "database/connect.h"
#include "database/dispatch.h"
#include "database/encode.h"
#include "database/tests/error_text.h"
#include "support/runtime.h"

namespace qx::db {
namespace {

using settings::ConnectionConfig;
using settings::ConnectionKind;

// Answers every POST with `body`, written as HTTP chunks of `piece` bytes (0: one write).
class PieceServer {
 public:
  PieceServer() {
    // Otherwise the system may hold small writes back and merge them, and the client would not see
    // the body cut as intended.
    server_.set_tcp_nodelay(true);
    server_.Post(".*", [this](const httplib::Request&, httplib::Response& res) {
      // The provider gets its own copy of the body, so a later serve() cannot change a reply that
      // is still being sent.
      const std::string body = body_;
      const std::size_t piece = piece_ ? piece_.load() : body.size();
      res.set_chunked_content_provider(
          "application/json; charset=UTF-8", [body, piece](std::size_t offset, httplib::DataSink& sink) {
            // The library calls the provider again with the offset moved on by what was written;
            // done() is what ends the chunked reply.
            if (offset >= body.size()) {
              sink.done();
              return true;
            }
            // The last piece shrinks to what is left: a body of 10 bytes in pieces of 7 goes out
            // as 7 and then 3.
            return sink.write(body.data() + offset, std::min(piece, body.size() - offset));
          });
    });
    // Binding happens before the thread starts, so port() is valid as soon as the constructor
    // returns, and the system picks a free port.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();  // a stop before the listen would be lost
  }
  ~PieceServer() {
    // stop() makes listen_after_bind() return; without it join() would wait forever.
    server_.stop();
    thread_.join();
  }
  // Call this only between requests, since body_ has no lock. The test keeps to that by waiting
  // for each reply before it sets the next body.
  void serve(std::string body, std::size_t piece) {
    body_ = std::move(body);
    piece_ = piece;
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string body_;
  std::atomic<std::size_t> piece_{0};
};

// One kind of database under test: its config is built late, from the port the server was given,
// and its bodies are served in turn over one connection.
struct Road {
  const char* name;
  ConnectionConfig (*config)(int port);
  std::vector<std::string> bodies;
};

ConnectionConfig turso(int port) {
  settings::TursoConfig c;
  c.database.value = settings::TursoDatabaseConfig::Remote{"http://127.0.0.1:" + std::to_string(port), "token"};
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
ConnectionConfig d1(int port) {
  // The account, database and token can be arbitrary, because PieceServer answers a POST to any
  // path and looks at no header. Only api_origin matters, as it leads the client to the local
  // server.
  settings::CloudflareD1Config c;
  c.account_id = "acc";
  c.database_id = "db";
  c.api_token = "token";
  c.api_origin = "http://127.0.0.1:" + std::to_string(port);
  return ConnectionConfig::make<ConnectionKind::CloudflareD1>(c);
}

// Picks values that are easy to get wrong when cut: the smallest 64-bit integer, which is sent as
// text, an escaped surrogate pair, base64 without padding, a null, and a cell whose value comes
// before its type.
const std::string kTursoRows =
    R"({"baton":null,"results":[{"type":"ok","response":{"type":"execute","result":{"cols":[{"name":"i","decltype":"INTEGER"},{"name":"s"},{"name":"b","decltype":"BLOB"}],"rows":[[{"type":"integer","value":"-9223372036854775808"},{"type":"text","value":"caf\u00e9 \"q\" \ud83d\ude00 and a text longer than sixteen bytes"},{"type":"blob","base64":"AP8"}],[{"value":"7","type":"integer"},{"type":"null"},{"type":"blob","base64":""}],[{"type":"float","value":0.5},{"type":"text","value":""},{"type":"blob","base64":"aGVsbG8gd29ybGQ"}]],"affected_row_count":0,"last_insert_rowid":null,"replication_index":"1","rows_read":3,"rows_written":0,"query_duration_ms":1.6}}},{"type":"ok","response":{"type":"close"}}]})";

// Good and broken bodies stand side by side without a mark, because the reference run decides what
// each must give. The Turso list reuses its good body with a stray character after 300 characters,
// cut off at 500, and with text after its end. Others put data before meta, repeat the results
// key, or close a bracket too early.
std::vector<Road> roads() {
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
  };
}

// Reduces a reply to a line of text, so that success and failure can be compared in the same way.
// A DatabaseError becomes its kind and message; other exceptions pass through and fail the test.
// The expected document matters only when the reply succeeds.
std::string outcome(Runtime& rt, asio::awaitable<ByteBuffer> reply, const ByteBuffer& expected) {
  try {
    const ByteBuffer got = rt.block_on(std::move(reply));
    return got == expected ? "the expected bytes" : "other bytes";
  } catch (const DatabaseError& e) {
    return std::string(database_error_kind_name(e.kind())) + ": " + e.what();
  }
}

TEST(StreamedReplies, AnySplitOfTheBodyGivesTheRowModelsBytesAndErrors) {
  Runtime rt{2, 2};
  PieceServer server;
  for (const Road& road : roads()) {
    SCOPED_TRACE(road.name);
    // The connection is shared by all bodies of a road, so a broken reply must not spoil the
    // requests that follow it.
    auto c = rt.block_on(database_connect(rt, road.config(server.port())));
    for (const std::string& body : road.bodies) {
      SCOPED_TRACE(body);
      // The reference: the whole body read into the row model, then encoded.
      server.serve(body, 0);
      std::string query_ref, select_ref;
      ByteBuffer query_doc, select_doc;
      try {
        query_doc = encode_query_document(rt.block_on(database_query(c, "SELECT *")));
        // This must stay the same phrase that outcome() returns for equal bytes, as the two are
        // compared below.
        query_ref = "the expected bytes";
      } catch (const DatabaseError& e) {
        query_ref = std::string(database_error_kind_name(e.kind())) + ": " + e.what();
      }
      // A separate try, so that a failed query still leaves the select with a reference of its
      // own.
      try {
        select_doc = encode_select_document(rt.block_on(database_select(c, "SELECT *")));
        select_ref = "the expected bytes";
      } catch (const DatabaseError& e) {
        select_ref = std::string(database_error_kind_name(e.kind())) + ": " + e.what();
      }
      // Pieces of 1 put a border between any two bytes, so also inside escapes and multi-byte
      // characters. Pieces of 7 end within longer tokens, and 0 runs the same reply path on an
      // uncut body.
      for (std::size_t piece : {1, 7, 0}) {
        SCOPED_TRACE(piece);
        server.serve(body, piece);
        // When the reference failed, query_ref holds its error text. A reply that succeeds then
        // cannot match, since outcome() returns one of its two phrases instead.
        EXPECT_EQ(outcome(rt, database_query_reply(c, "SELECT *"), query_doc), query_ref);
        EXPECT_EQ(outcome(rt, database_select_reply(c, "SELECT *"), select_doc), select_ref);
      }
    }
  }
}

}  // namespace
}  // namespace qx::db
