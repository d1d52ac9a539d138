// Serves a 1,000,000-row x 5-text-column result from memory, built before the port is printed: as one
// ClickHouse JSONCompactStrings reply to POST /; as Trino's statement protocol, the POST answering the
// first of 100 pages and each page naming the next in nextUri; as one Databend page; as one Workers Analytics
// Engine reply and one R2 SQL reply (rows as objects); as one reply each of rqlite, Cloudflare D1 and remote
// Turso (5 columns of the services' kinds: integer, text, real, text, integer); ClickHouse and Databend also
// with 5 Int64 columns for a text naming bench_int; and, given a certificate and
// its key, as one BigQuery jobs.query reply over TLS on a second port, with a token endpoint that grants any
// assertion. Prints the port (and the TLS port after it). Runs until stdin closes. With --window KIND
// (clickhouse, trino or rqlite) only that engine's reply is built, and only a text naming "bench" gets it:
// any other text (the database window's catalog queries) gets an empty result. Usage: qx-bench-http-fake ROWS
// [CERT KEY | --window KIND]
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kColumns = 5;
constexpr int kTrinoPages = 100;

// Cells without their "-lorem ipsum" (--window): ten million rows then stay within the program's 1 GiB
// limit on a reply body.
bool short_cells = false;

// Row r's cells, quoted for JSON: text of a typical width, no two rows alike; or (integers) Int64 cells as
// these engines send them, decimal digits inside a JSON string.
void append_row(std::string& out, long r, bool integers = false) {
  out += '[';
  for (int c = 0; c < kColumns; ++c) {
    if (c) out += ',';
    if (integers)
      out += "\"" + std::to_string(r * 7919 + c * 1000000007L) + "\"";
    else
      out +=
          "\"cell-" + std::to_string(c) + "-" + std::to_string(r) + (short_cells ? "\"" : "-lorem ipsum\"");
  }
  out += ']';
}

std::string clickhouse_reply(long rows, bool integers = false) {
  std::string out = R"({"meta":[)";
  for (int c = 0; c < kColumns; ++c)
    out += std::string(c ? "," : "") + R"({"name":"c)" + std::to_string(c) + R"(","type":")" +
           (integers ? "Int64" : "String") + R"("})";
  out += R"(],"data":[)";
  for (long r = 0; r < rows; ++r) {
    if (r) out += ',';
    append_row(out, r, integers);
  }
  out += R"(],"rows":)" + std::to_string(rows) + "}";
  return out;
}

// Row r's cells as a JSON object of columns c0..c4.
void append_object_row(std::string& out, long r) {
  out += '{';
  for (int c = 0; c < kColumns; ++c) {
    if (c) out += ',';
    out += "\"c" + std::to_string(c) + "\":\"cell-" + std::to_string(c) + "-" + std::to_string(r) +
           "-lorem ipsum\"";
  }
  out += '}';
}

std::string column_list(const std::string& before, const std::string& after) {
  std::string out = "[";
  for (int c = 0; c < kColumns; ++c) out += std::string(c ? "," : "") + before + std::to_string(c) + after;
  return out + "]";
}

std::string databend_reply(long rows, bool integers = false) {
  std::string out =
      R"({"id":"q1","session":{"database":"default"},"schema":)" +
      column_list(R"({"name":"c)", integers ? R"(","type":"Int64"})" : R"(","type":"String"})") +
      R"(,"data":[)";
  for (long r = 0; r < rows; ++r) {
    if (r) out += ',';
    append_row(out, r, integers);
  }
  return out + R"(],"state":"Succeeded","error":null,"stats":{"running_time_ms":1.0},"affect":null})";
}

std::string wae_reply(long rows) {
  std::string out = R"({"meta":)" + column_list(R"({"name":"c)", R"(","type":"String"})") + R"(,"data":[)";
  for (long r = 0; r < rows; ++r) {
    if (r) out += ',';
    append_object_row(out, r);
  }
  return out + R"(],"rows":)" + std::to_string(rows) + R"(,"rows_before_limit_at_least":)" +
         std::to_string(rows) + "}";
}

std::string r2sql_reply(long rows) {
  std::string out =
      R"({"result":{"schema":)" +
      column_list(R"({"name":"c)", R"(","descriptor":{"type":{"name":"string"},"nullable":true}})") +
      R"(,"rows":[)";
  for (long r = 0; r < rows; ++r) {
    if (r) out += ',';
    append_object_row(out, r);
  }
  return out + R"(]},"success":true,"errors":[],"messages":[]})";
}

std::string bigquery_reply(long rows) {
  std::string out = R"({"kind":"bigquery#queryResponse","schema":{"fields":)" +
                    column_list(R"({"name":"c)", R"(","type":"STRING","mode":"NULLABLE"})") +
                    R"(},"jobReference":{"projectId":"p1","jobId":"j1","location":"US"},"totalRows":")" +
                    std::to_string(rows) + R"(","rows":[)";
  for (long r = 0; r < rows; ++r) {
    if (r) out += ',';
    out += R"({"f":[)";
    for (int c = 0; c < kColumns; ++c) {
      if (c) out += ',';
      out += "{\"v\":\"cell-" + std::to_string(c) + "-" + std::to_string(r) + "-lorem ipsum\"}";
    }
    out += "]}";
  }
  return out + R"(],"totalBytesProcessed":"0","jobComplete":true,"cacheHit":false})";
}

// The services' rows: an integer, two texts, a real and an integer, as the services fake's table "big" holds
// them.
struct ServiceRow {
  std::string id, name, score, flag;
};
ServiceRow service_row(long r) {
  return {std::to_string(r), "\"name " + std::to_string(r) + "\"",
          std::to_string(r / 2) + (r % 2 ? ".5" : ".0"), std::to_string(r % 2)};
}
constexpr const char* kNote = "\"a note of some length\"";

std::string rqlite_reply(long rows) {
  std::string out =
      R"({"results":[{"columns":["id","name","score","note","flag"],"types":["integer","text","real","text","integer"],"values":[)";
  for (long r = 0; r < rows; ++r) {
    const auto c = service_row(r);
    out += (r ? ",[" : "[") + c.id + "," + c.name + "," + c.score + "," + kNote + "," + c.flag + "]";
  }
  return out + R"(],"time":0.0015}],"time":0.002})";
}

std::string d1_reply(long rows) {
  std::string out = R"({"result":[{"results":{"columns":["id","name","score","note","flag"],"rows":[)";
  for (long r = 0; r < rows; ++r) {
    const auto c = service_row(r);
    out += (r ? ",[" : "[") + c.id + "," + c.name + "," + c.score + "," + kNote + "," + c.flag + "]";
  }
  return out + R"(]},"meta":{"changes":0,"duration":0.4,"rows_read":)" + std::to_string(rows) +
         R"(},"success":true}],"success":true,"errors":[]})";
}

std::string turso_reply(long rows) {
  std::string out =
      R"({"baton":null,"base_url":null,"results":[{"type":"ok","response":{"type":"execute","result":{"cols":[{"name":"id","decltype":"INTEGER"},{"name":"name","decltype":"TEXT"},{"name":"score","decltype":"REAL"},{"name":"note","decltype":"TEXT"},{"name":"flag","decltype":"INTEGER"}],"rows":[)";
  for (long r = 0; r < rows; ++r) {
    const auto c = service_row(r);
    out += (r ? "," : "") + std::string(R"([{"type":"integer","value":")") + c.id +
           R"("},{"type":"text","value":)" + c.name + R"(},{"type":"float","value":)" + c.score +
           R"(},{"type":"text","value":)" + kNote + R"(},{"type":"integer","value":")" + c.flag + R"("}])";
  }
  return out + R"(],"affected_row_count":0,"last_insert_rowid":"0","query_duration_ms":0.25}}},)"
               R"({"type":"ok","response":{"type":"close"}}]})";
}

std::vector<std::string> trino_pages(long rows, int port) {
  std::string columns = "[";
  for (int c = 0; c < kColumns; ++c)
    columns += std::string(c ? "," : "") + R"({"name":"c)" + std::to_string(c) +
               R"(","type":"varchar","typeSignature":{"rawType":"varchar","arguments":[]}})";
  columns += "]";
  std::vector<std::string> pages;
  const long per_page = (rows + kTrinoPages - 1) / kTrinoPages;
  for (int p = 0; p < kTrinoPages; ++p) {
    std::string out = R"({"id":"q1","infoUri":"http://127.0.0.1/ui","columns":)" + columns + R"(,"data":[)";
    for (long r = p * per_page; r < std::min(rows, (p + 1) * per_page); ++r) {
      if (r != p * per_page) out += ',';
      append_row(out, r);
    }
    out += "]";
    if (p + 1 < kTrinoPages)
      out += R"(,"nextUri":"http://127.0.0.1:)" + std::to_string(port) + "/v1/statement/q1/" +
             std::to_string(p + 1) + '"';
    out += R"(,"stats":{"state":")" + std::string(p + 1 < kTrinoPages ? "RUNNING" : "FINISHED") + R"("}})";
    pages.push_back(std::move(out));
  }
  return pages;
}

// The body as it is, whatever the request's Accept-Encoding: the library compresses a body set as content
// when the client accepts it (brotli at its slowest level: 3 s for a 1.4 MB page), never one from a provider
// of known length. curl -s, the reference, asks for no compression, and both sides must read the same bytes.
void serve(httplib::Response& res, const std::string& body, const char* type) {
  res.set_content_provider(body.size(), type,
                           [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(body.data() + offset, length);
                           });
}

}  // namespace

// --window's empty results, by kind.
const char* empty_result(const std::string& kind) {
  if (kind == "clickhouse") return R"({"meta":[],"data":[],"rows":0})";
  if (kind == "trino") return R"({"id":"q0","infoUri":"http://127.0.0.1/ui","stats":{"state":"FINISHED"}})";
  return R"({"results":[{"columns":[],"types":[],"values":[]}]})";
}

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::stol(argv[1]) : 1000000;
  const bool window = argc > 3 && std::string(argv[2]) == "--window";
  const std::string only = window ? argv[3] : "";
  short_cells = window;
  const auto built = [&](const char* kind) { return !window || only == kind; };
  // In a window, texts that do not name the bench table get the kind's empty result.
  const auto other = [&](const httplib::Request& req, httplib::Response& res) {
    if (!window || req.body.find("bench") != std::string::npos) return false;
    res.set_content(empty_result(only), "application/json");
    return true;
  };
  httplib::Server server;
  // Head and body go out in separate writes: with Nagle's wait the body would sit until the client's
  // delayed acknowledgement (40 ms) of the head on every reused connection.
  server.set_tcp_nodelay(true);
  const int port = server.bind_to_any_port("127.0.0.1");
  const std::string clickhouse = built("clickhouse") ? clickhouse_reply(rows) : "";
  const std::vector<std::string> trino =
      built("trino") ? trino_pages(rows, port) : std::vector<std::string>{""};
  const std::string databend = built("databend") ? databend_reply(rows) : "";
  // A text naming bench_int gets 5 Int64 columns instead of 5 texts.
  const std::string clickhouse_int = window ? "" : clickhouse_reply(rows, true);
  const std::string databend_int = window ? "" : databend_reply(rows, true);
  const auto integers = [](const httplib::Request& req) {
    return req.body.find("bench_int") != std::string::npos;
  };
  const std::string wae = built("wae") ? wae_reply(rows) : "";
  const std::string r2sql = built("r2sql") ? r2sql_reply(rows) : "";
  const std::string bigquery = built("bigquery") ? bigquery_reply(rows) : "";
  const std::string token = R"({"access_token":"bench-token","expires_in":3600,"token_type":"Bearer"})";
  server.Post("/v1/query", [&](const httplib::Request& req, httplib::Response& res) {
    serve(res, integers(req) ? databend_int : databend, "application/json");
  });
  server.Post("/client/v4/accounts/acc/analytics_engine/sql",
              [&](const httplib::Request&, httplib::Response& res) { serve(res, wae, "application/json"); });
  server.Post(
      "/api/v1/accounts/acc/r2-sql/query/bucket",
      [&](const httplib::Request&, httplib::Response& res) { serve(res, r2sql, "application/json"); });
  const std::string rqlite = built("rqlite") ? rqlite_reply(rows) : "";
  const std::string d1 = built("d1") ? d1_reply(rows) : "";
  const std::string turso = built("turso") ? turso_reply(rows) : "";
  server.Post("/db/request", [&](const httplib::Request& req, httplib::Response& res) {
    if (!other(req, res)) serve(res, rqlite, "application/json");
  });
  server.Post("/client/v4/accounts/acc/d1/database/db/raw",
              [&](const httplib::Request&, httplib::Response& res) { serve(res, d1, "application/json"); });
  server.Post("/v2/pipeline", [&](const httplib::Request&, httplib::Response& res) {
    serve(res, turso, "application/json");
  });
  std::optional<httplib::SSLServer> tls;
  int tls_port = 0;
  if (argc > 3 && !window) {
    tls.emplace(argv[2], argv[3]);
    tls->set_tcp_nodelay(true);
    tls_port = tls->bind_to_any_port("127.0.0.1");
    tls->Post("/token", [&](const httplib::Request&, httplib::Response& res) {
      serve(res, token, "application/json");
    });
    tls->Post("/bigquery/v2/projects/p1/queries", [&](const httplib::Request&, httplib::Response& res) {
      serve(res, bigquery, "application/json; charset=UTF-8");
    });
  }
  server.Post("/", [&](const httplib::Request& req, httplib::Response& res) {
    if (!other(req, res))
      serve(res, integers(req) ? clickhouse_int : clickhouse, "application/json; charset=UTF-8");
  });
  server.Post("/v1/statement", [&](const httplib::Request& req, httplib::Response& res) {
    if (!other(req, res)) serve(res, trino[0], "application/json");
  });
  server.Get(R"(/v1/statement/q1/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    const auto page = std::stoul(req.matches[1]);
    if (page >= trino.size()) {
      res.status = 404;
      return;
    }
    serve(res, trino[page], "application/json");
  });
  std::thread listening([&] { server.listen_after_bind(); });
  std::thread listening_tls([&] {
    if (tls) tls->listen_after_bind();
  });
  // A stop before the listen starts would be lost.
  while (!server.is_running() || (tls && !tls->is_running())) std::this_thread::yield();
  if (tls) {
    std::cout << port << " " << tls_port << std::endl;
  } else {
    std::cout << port << std::endl;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.stop();
  if (tls) tls->stop();
  listening.join();
  listening_tls.join();
}
