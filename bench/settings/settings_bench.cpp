// Stored settings are read when the saved-connection list is built; this compares our one-pass
// reader (straight into records) with building a DOM of the same texts.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "settings/read.h"
#include "settings/write.h"

using namespace qx::settings;
using K = ConnectionKind;

namespace {

std::vector<std::string> stored_texts(std::size_t n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string s = std::to_string(i);
    ProxyConfig proxy{
        SshProxyConfig{"bastion-" + s + ".example.org",
                       22,
                       "deploy",
                       {SshAuth::Key{"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA" + s +
                                         "\n-----END OPENSSH PRIVATE KEY-----\n",
                                     std::nullopt}}}};
    ConnectionConfig c;
    switch (i % 5) {
      case 0:
        c = ConnectionConfig::make<K::SQLite>({"/home/user/data/app-" + s + ".db", false, std::nullopt});
        break;
      case 1:
        c = ConnectionConfig::make<K::PostgreSQL>({"db-" + s + ".internal",
                                                   5432,
                                                   "app",
                                                   "pa\"ss" + s,
                                                   "orders",
                                                   false,
                                                   "SET search_path TO app",
                                                   {PostgresTlsMode::Preferred, {}},
                                                   proxy});
        break;
      case 2:
        c = ConnectionConfig::make<K::MySQL>({"mysql-" + s,
                                              3306,
                                              "root",
                                              "secret",
                                              "shop",
                                              true,
                                              std::nullopt,
                                              {MySqlTlsMode::Required, {}},
                                              std::nullopt});
        break;
      case 3:
        c = ConnectionConfig::make<K::Trino>({HttpProtocol::Https,
                                              "trino-" + s,
                                              std::nullopt,
                                              "analyst",
                                              {TrinoAuth::Jwt{"eyJhbGciOiJIUzI1NiJ9." + s}},
                                              "hive",
                                              "default",
                                              false,
                                              true,
                                              std::nullopt});
        break;
      default:
        c = ConnectionConfig::make<K::Redis>(
            {"cache-" + s, 6379, std::nullopt, "pw", false, {true, false, {}}, proxy});
        break;
    }
    out.push_back(to_json(c));
  }
  return out;
}

template <class F>
double best_ms(int rounds, F&& f) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  const auto texts = stored_texts(10000);
  std::size_t bytes = 0;
  for (const auto& t : texts) bytes += t.size();
  std::size_t sink = 0;
  double ours = best_ms(15, [&] {
    for (const auto& t : texts) sink += static_cast<std::size_t>(read_connection_config_json(t).kind());
  });
  double dom = best_ms(15, [&] {
    for (const auto& t : texts) sink += nlohmann::json::parse(t).size();
  });
  std::printf("settings texts: %zu (%.1f MB)\n", texts.size(), bytes / 1e6);
  std::printf("read_connection_config_json: %8.2f ms\n", ours);
  std::printf("nlohmann::json::parse:       %8.2f ms\n", dom);
  std::printf("ratio (ours / nlohmann): %.2f%s\n", ours / dom, sink == 0 ? " " : "");
  return ours <= dom ? 0 : 1;
}
