#pragma once
// Calls of the key-value benches: one command through the router, run to its reply on the calling thread.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands/recording_window_host.h"
#include "commands/router.h"
#include "support/main_thread.h"
#include "support/runtime.h"

namespace qx::bench {

// Runs one command to its reply on this thread, the main thread of the loop.
inline commands::Reply call(commands::Router& router, LoopMainThread& main, const std::string& command,
                            const std::string& args) {
  std::optional<commands::Reply> reply;
  router.invoke(commands::Call{command, commands::payload_from_body(args), "bench"}, [&](commands::Reply r) {
    auto shared = std::make_shared<commands::Reply>(std::move(r));
    main.post([&, shared] {
      reply = std::move(*shared);
      main.stop();
    });
  });
  main.run();
  return std::move(*reply);
}

// The reply's JSON text, or null after printing the failure.
inline const std::string* json_of(const commands::Reply& reply) {
  if (auto* json = std::get_if<commands::JsonReply>(&reply)) return &json->text;
  const auto* error = std::get_if<commands::ErrorReply>(&reply);
  std::fprintf(stderr, "failed: %s\n", error && error->text ? error->text->c_str() : "(no text)");
  return nullptr;
}

// A router of its own, its data in a temporary folder that goes with it, connected to a Redis server.
class RedisSession {
 public:
  explicit RedisSession(const std::string& name)
      : data_{std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))},
        router_(commands::Services{runtime_, main_, windows_, data_.path, std::nullopt}) {}

  // False after printing the failure.
  bool connect(const std::string& host, const std::string& port, bool readonly) {
    const std::string config = R"({"config":{"type":"Redis","options":{"host":")" + host + R"(","port":)" +
                               port + R"(,"readonly":)" + (readonly ? "true" : "false") +
                               R"(,"tls":{"enabled":false,"insecure":false,"config":{}}}}})";
    return json_of(call("connect", config)) != nullptr;
  }
  commands::Reply call(const std::string& command, const std::string& args) {
    return bench::call(router_, main_, command, args);
  }

 private:
  // Removed once everything after it has gone.
  struct Folder {
    std::filesystem::path path;
    ~Folder() { std::filesystem::remove_all(path); }
  } data_;
  Runtime runtime_;
  LoopMainThread main_;
  commands::RecordingWindowHost windows_;
  commands::Router router_;
};

}  // namespace qx::bench
