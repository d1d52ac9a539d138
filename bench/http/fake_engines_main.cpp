// Serves a 1,000,000-row x 5-text-column result from memory, built before the port is printed: as one
// ClickHouse JSONCompactStrings reply to POST /, and as Trino's statement protocol, the POST answering the
// first of 100 pages and each page naming the next in nextUri. Runs until stdin closes.
// Usage: qx-bench-http-fake ROWS
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kColumns = 5;
constexpr int kTrinoPages = 100;

// Row r's cells, quoted for JSON: text of a typical width, no two rows alike.
void append_row(std::string& out, long r) {
  out += '[';
  for (int c = 0; c < kColumns; ++c) {
    if (c) out += ',';
    out += "\"cell-" + std::to_string(c) + "-" + std::to_string(r) + "-lorem ipsum\"";
  }
  out += ']';
}

std::string clickhouse_reply(long rows) {
  std::string out = R"({"meta":[)";
  for (int c = 0; c < kColumns; ++c)
    out += std::string(c ? "," : "") + R"({"name":"c)" + std::to_string(c) + R"(","type":"String"})";
  out += R"(],"data":[)";
  for (long r = 0; r < rows; ++r) {
    if (r) out += ',';
    append_row(out, r);
  }
  out += R"(],"rows":)" + std::to_string(rows) + "}";
  return out;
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

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::stol(argv[1]) : 1000000;
  httplib::Server server;
  // Head and body go out in separate writes: with Nagle's wait the body would sit until the client's
  // delayed acknowledgement (40 ms) of the head on every reused connection.
  server.set_tcp_nodelay(true);
  const int port = server.bind_to_any_port("127.0.0.1");
  const std::string clickhouse = clickhouse_reply(rows);
  const std::vector<std::string> trino = trino_pages(rows, port);
  server.Post("/", [&](const httplib::Request&, httplib::Response& res) {
    serve(res, clickhouse, "application/json; charset=UTF-8");
  });
  server.Post("/v1/statement", [&](const httplib::Request&, httplib::Response& res) {
    serve(res, trino[0], "application/json");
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
  while (!server.is_running()) std::this_thread::yield();  // a stop before the listen starts would be lost
  std::cout << port << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.stop();
  listening.join();
}
