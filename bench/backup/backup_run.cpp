// One backup through the real start_backup command, as the backup window starts it: reads the `config` JSON
// from argv[1] and the output path from argv[2], and exits once the backup's events show its end (the
// forwarder's first 300 ms wait included). Exit status 0 only for exit code 0 with the output completed.

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/router.h"
#include "commands/window_host.h"
#include "support/main_thread.h"
#include "support/runtime.h"

namespace {

using namespace qx;

// Turns the backup's events into the three result fields that main reads after the loop ends, and
// stops the loop once the result is settled. No window is ever built, so most overrides do
// nothing.
class EndWatch final : public commands::WindowHost {
 public:
  explicit EndWatch(LoopMainThread& main) : main_(main) {}
  bool focus_window_if_open(const std::string&) override { return false; }
  std::optional<std::string> build_window(const commands::WindowSpec&) override { return std::nullopt; }
  // The callback runs at once, as there is no window whose closing could be waited for.
  void close_window(const std::string&, std::function<void()> closed) override { closed(); }
  void emit(const std::string&, const std::string&) override {}
  void emit_to(const std::string&, const std::string&, const std::string& payload) override {
    const auto event = nlohmann::json::parse(payload);
    const std::string type = event["type"];
    if (type == "stderr") std::fprintf(stderr, "%s", event["value"].get<std::string>().c_str());
    if (type == "exit") exit_code = event["value"].get<int>();
    if (type == "exitwithkill" || type == "exitwithsignal" || type == "ioerror") failed = true;
    if (type == "stdoutcompleted") completed = true;
    // Exit code 0 and "stdoutcompleted" are both needed and may come in either order: the first
    // leaves the loop running, the second stops it. A nonzero code or a failure event stops it
    // alone, since no later event could turn it into a success.
    if (failed || (exit_code && (completed || *exit_code != 0))) main_.stop();
  }
  void forget_window_state(const std::string&) override {}
  void apply_theme(commands::Theme) override {}
  std::optional<std::uint32_t> titlebar_height(const std::string&) override { return std::nullopt; }

  std::optional<int> exit_code;
  bool completed = false;
  bool failed = false;

 private:
  LoopMainThread& main_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: backup_run CONFIG_JSON OUTPUT_PATH\n");
    return 2;
  }
  Runtime runtime;
  LoopMainThread main;
  EndWatch windows(main);
  std::optional<commands::Router> router;
  // Declared after the runtime, the loop and the windows, so it is destroyed before them.
  router.emplace(
      commands::Services{runtime, main, windows, std::filesystem::temp_directory_path(), std::nullopt});
  // The config text is parsed first so that it nests as an object; put in directly it would become
  // one quoted string.
  const std::string args =
      nlohmann::json{{"config", nlohmann::json::parse(argv[1])}, {"path", argv[2]}}.dump();
  bool refused = false;
  router->invoke(commands::Call{"start_backup", commands::payload_from_body(args), "backup"},
                 [&](commands::Reply r) {
                   if (auto* e = std::get_if<commands::ErrorReply>(&r)) {
                     std::fprintf(stderr, "start_backup: %s\n", e->text.value_or("null").c_str());
                     refused = true;
                     // Posted to the loop instead of called here, so the stop is carried out by
                     // the loop itself.
                     main.post([&] { main.stop(); });
                   }
                 });
  main.run();
  // An empty exit_code compares unequal to 0, so a run that never got one also ends with status 1.
  return refused || windows.failed || windows.exit_code != 0 || !windows.completed ? 1 : 0;
}
