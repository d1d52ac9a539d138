// Saves one large Redis value the way the key-value page does: `connect`, then one `kv_set` through the
// command router, with or without the digest of the value as opened (the check that the key still holds it).
// The value is made here, the same every run, so that saving it over itself leaves the digest as it was.
//   qx_bench_kv_set plain HOST PORT DATABASE KEY TYPE COUNT          saves without the check
//   qx_bench_kv_set checked HOST PORT DATABASE KEY TYPE COUNT DIGEST saves with it
//   qx_bench_kv_set digest HOST PORT DATABASE KEY                   prints kv_get's digest of the key
// TYPE is list or hash; the save's own time goes to stderr as "save SECONDS".

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "bench/kv/router_call.h"

using namespace qx::commands;
using qx::bench::json_of;

namespace {

// kv_set's arguments for a list of COUNT items or a hash of COUNT fields, texts of 16 to 24 bytes.
std::string save_args(const std::string& database, const std::string& key, const std::string& type,
                      long count, const std::optional<std::string>& digest) {
  nlohmann::json items = nlohmann::json::array();
  for (long i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    if (type == "hash")
      items.push_back({{"key", "field:" + n + ":abcdefgh"}, {"value", "value:" + n + ":0123456789"}});
    else
      items.push_back("item:" + n + ":0123456789");
  }
  nlohmann::json value = {{"type", type}, {"value", std::move(items)}};
  nlohmann::json generic = {{"type", "generic"}, {"value", {{"type", "redis"}, {"value", std::move(value)}}}};
  nlohmann::json args = {
      {"namespace", database}, {"key", {"string", key}}, {"value", {{"value", std::move(generic)}}}};
  if (digest) args["opened"] = *digest;
  return args.dump();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int needed = mode == "digest" ? 6 : mode == "plain" ? 8 : mode == "checked" ? 9 : 0;
  if (needed == 0 || argc != needed) {
    std::fprintf(stderr, "usage: %s plain|checked|digest HOST PORT DATABASE KEY [TYPE COUNT [DIGEST]]\n",
                 argv[0]);
    return 2;
  }
  const std::string host = argv[2], port = argv[3], database = argv[4], key = argv[5];
  qx::bench::RedisSession session("qx-bench-kv-set");
  if (!session.connect(host, port, false)) return 1;
  if (mode == "digest") {
    const std::string args = R"({"namespace":")" + database + R"(","key":["string",")" + key + "\"]}";
    const std::string* got = json_of(session.call("kv_get", args));
    if (got) std::printf("%s\n", nlohmann::json::parse(*got)["redis"]["digest"].get<std::string>().c_str());
    return got ? 0 : 1;
  }
  std::optional<std::string> digest;
  if (mode == "checked") digest = argv[8];
  const std::string args = save_args(database, key, argv[6], std::atol(argv[7]), digest);
  const auto start = std::chrono::steady_clock::now();
  const bool ok = json_of(session.call("kv_set", args)) != nullptr;
  std::fprintf(stderr, "save %.4f\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return ok ? 0 : 1;
}
