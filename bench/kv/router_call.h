#pragma once
// Calls of the key-value benches: one command through the router, run to its reply on the calling thread.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "commands/router.h"
#include "support/main_thread.h"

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

}  // namespace qx::bench
