#pragma once
// A router over a real data.db in a fresh folder, a two-thread runtime, the test thread as main thread
// and a recording window host. call() sends one command and runs the main loop until it is answered.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "commands/recording_window_host.h"
#include "commands/router.h"
#include "store/client.h"
#include "support/main_thread.h"
#include "support/runtime.h"
#include "testing/temp_folder.h"

namespace qx::commands::testing {

using test_support::TempFolder;

// A text as a JSON string, for the arguments of a command.
inline std::string json_string(const std::string& s) {
  return nlohmann::json(s).dump();
}

struct Answer {
  Reply reply;
  std::thread::id thread;

  // The JSON text of a success, or a marker that names what came instead.
  std::string ok() const {
    if (auto* j = std::get_if<JsonReply>(&reply)) return j->text;
    if (auto* e = std::get_if<ErrorReply>(&reply)) return "(error) " + e->text.value_or("null");
    return "(bytes)";
  }
  // The display text of a failure ("(null)" for a JSON null failure).
  std::string error() const {
    if (auto* e = std::get_if<ErrorReply>(&reply)) return e->text.value_or("(null)");
    return "(success) " + ok();
  }
  Bytes bytes() const { return std::get<BytesReply>(reply).bytes.to_vector(); }
};

class Harness {
 public:
  explicit Harness(bool with_store = true, FetchLimits fetch_limits = default_fetch_limits()) {
    std::optional<store::Client> client;
    if (with_store) client = store::open_client_store(runtime, folder.path());
    router.emplace(Services{runtime, main, windows, folder.path(), std::move(client), fetch_limits});
  }

  Answer call(const std::string& name, Payload payload, const std::string& label = "main") {
    std::optional<Answer> answer;
    int replies = 0;
    const bool routed = router->invoke(Call{name, std::move(payload), label}, [&](Reply reply) {
      auto id = std::this_thread::get_id();
      // The main loop's queue holds copyable functions; a bytes reply is move-only.
      auto shared = std::make_shared<Reply>(std::move(reply));
      main.post([&, shared, id] {
        ++replies;
        answer = Answer{std::move(*shared), id};
        main.stop();
      });
    });
    if (!routed) return {ErrorReply{not_found_text(name)}, std::this_thread::get_id()};
    main.run();
    main.poll();  // a second reply would land here
    EXPECT_EQ(replies, 1) << name;
    return std::move(*answer);
  }
  Answer call(const std::string& name, std::string_view json_args, const std::string& label = "main") {
    return call(name, payload_from_body(json_args), label);
  }
  Answer call(const std::string& name, const char* json_args, const std::string& label = "main") {
    return call(name, std::string_view(json_args), label);
  }
  Answer call(const std::string& name, const std::string& json_args, const std::string& label = "main") {
    return call(name, std::string_view(json_args), label);
  }
  std::string ok(const std::string& name, std::string_view json_args = "{}",
                 const std::string& label = "main") {
    return call(name, json_args, label).ok();
  }
  std::string error(const std::string& name, std::string_view json_args = "{}",
                    const std::string& label = "main") {
    return call(name, json_args, label).error();
  }

  TempFolder folder;
  Runtime runtime{2, 2};
  LoopMainThread main;
  RecordingWindowHost windows;
  std::optional<Router> router;  // destroyed before the runtime; every call has been answered by then
};

}  // namespace qx::commands::testing
