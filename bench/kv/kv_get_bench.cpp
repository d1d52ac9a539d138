// Opens Redis keys the way the key-value page does: `connect`, then `kv_get` for each key named, each call
// sent through the command router, and prints for each key the milliseconds of every read and their median.
// The reply is checked for its size only; what the page then draws is not timed here.
//   qx_bench_kv_get ROUNDS HOST PORT DATABASE KEY...

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/kv/router_call.h"

using namespace qx::commands;
using qx::bench::json_of;

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s ROUNDS HOST PORT DATABASE KEY...\n", argv[0]);
    return 2;
  }
  const int rounds = std::max(1, std::atoi(argv[1]));
  const std::string host = argv[2], port = argv[3], database = argv[4];
  bool ok = true;
  {
    qx::bench::RedisSession session("qx-bench-kv-get");
    if (!session.connect(host, port, true)) return 1;
    for (int k = 5; k < argc && ok; ++k) {
      const std::string args = R"({"namespace":")" + database + R"(","key":["string",")" + argv[k] + "\"]}";
      std::vector<double> ms;
      std::size_t bytes = 0;
      for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const Reply reply = session.call("kv_get", args);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        const std::string* json = json_of(reply);
        if (!json) {
          ok = false;
          break;
        }
        bytes = json->size();
      }
      if (!ok) break;
      std::vector<double> sorted = ms;
      std::sort(sorted.begin(), sorted.end());
      std::printf("%s: reply %zu bytes, median %.1f ms over %d reads\n", argv[k], bytes,
                  sorted[sorted.size() / 2], rounds);
    }
  }
  return ok ? 0 : 1;
}
