#pragma once
// The running program's command layer: page commands go to the commands Router, whose window work the
// GTK application carries out.
#include <memory>
#include <optional>

#include "commands/router.h"
#include "commands/window_host.h"
#include "shell/app/application.h"

namespace qx::shell {

class RouterSink final : public CommandSink, public commands::WindowHost {
 public:
  // The runtime must be stopped before this sink is destroyed (the router must outlive its tasks).
  RouterSink(Application& app, Runtime& runtime, std::optional<store::Client> client);

  // CommandSink
  void invoke(const std::string& label, const std::string& command, const std::string& args_json,
              ReplyFn done) override;
  void release_window(const std::string& label) override;

  // commands::WindowHost
  bool focus_window_if_open(const std::string& label) override;
  std::optional<std::string> build_window(const commands::WindowSpec& spec) override;
  void close_window(const std::string& label, std::function<void()> closed) override;
  void emit(const std::string& event, const std::string& payload_json) override;
  void emit_to(const std::string& label, const std::string& event, const std::string& payload_json) override;
  void forget_window_state(const std::string& label) override;
  void apply_theme(commands::Theme theme) override;
  std::optional<std::uint32_t> titlebar_height(const std::string& label) override;

 private:
  Application& app_;
  commands::Router router_;
};

}  // namespace qx::shell
