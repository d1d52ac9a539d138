// Lists every key of one Redis database the way the key-value page does: `connect`, then `kv_keys` page
// after page, each call sent through the command router with the cursor of the previous reply, each reply
// written to standard output as its JSON line. The whole process is what the bench times; the listing's own
// time (first kv_keys call to last page written) goes to standard error as "listing SECONDS". With --count,
// the keys and pages listed go there too (a check run: counting is the bench's work, not the path's).
//   qx_bench_kv_keys [--count] HOST PORT DATABASE

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "bench/kv/router_call.h"

namespace {

using namespace qx::commands;
using qx::bench::json_of;

// The next cursor of a KeysPage reply ("cursor":{"type":"number","value":N} or "cursor":null at its end).
std::optional<std::string> next_cursor(const std::string& page) {
  const std::string marker = "],\"cursor\":";
  const auto at = page.rfind(marker);
  if (at == std::string::npos) return std::nullopt;
  std::string cursor = page.substr(at + marker.size());
  cursor.pop_back();  // the page's closing brace
  if (cursor == "null") return std::nullopt;
  return cursor;
}

// Keys in a page: each is one {"type":...,"value":...} object between "keys":[ and the cursor.
std::size_t count_keys(const std::string& page) {
  std::size_t n = 0;
  for (auto at = page.find("{\"type\":"); at != std::string::npos; at = page.find("{\"type\":", at + 1)) ++n;
  return page.find("\"cursor\":{") != std::string::npos ? n - 1 : n;
}

}  // namespace

int main(int argc, char** argv) {
  const bool counting = argc == 5 && std::strcmp(argv[1], "--count") == 0;
  if (counting) {
    --argc;
    ++argv;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s [--count] HOST PORT DATABASE\n", argv[0]);
    return 2;
  }
  const std::string host = argv[1], port = argv[2], database = argv[3];
  bool ok = true;
  {
    qx::bench::RedisSession session("qx-bench-kv");
    if (!session.connect(host, port, true)) return 1;

    std::size_t keys = 0, pages = 0;
    std::string cursor = "null";
    const auto listing = std::chrono::steady_clock::now();
    for (;;) {
      const Reply reply =
          session.call("kv_keys", R"({"namespace":")" + database + R"(","cursor":)" + cursor + "}");
      const std::string* page = json_of(reply);
      if (!page) {
        ok = false;
        break;
      }
      std::fwrite(page->data(), 1, page->size(), stdout);
      std::fputc('\n', stdout);
      ++pages;
      if (counting) keys += count_keys(*page);
      auto next = next_cursor(*page);
      if (!next) break;
      cursor = std::move(*next);
    }
    std::fflush(stdout);
    std::fprintf(stderr, "listing %.3f\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - listing).count());
    if (counting) std::fprintf(stderr, "keys %zu pages %zu\n", keys, pages);
  }
  return ok ? 0 : 1;
}
