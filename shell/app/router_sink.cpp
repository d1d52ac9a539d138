/*
 * Carries page commands into the commands router and the router's window requests out to the
 * application. A command's label, name and JSON text become one Call, and the router's answer is
 * translated into the shell's own reply types before it reaches the page. Window methods that need
 * a window look it up by label at that moment, so a label whose window is gone is an ordinary
 * case.
 */
#include "shell/app/router_sink.h"

#include "shell/app/title_bar.h"

namespace qx::shell {

// The router is handed this sink while it is still being built; app_ is declared first and so is
// already set.
RouterSink::RouterSink(Application& app, Runtime& runtime, std::optional<store::Client> client)
    : app_(app),
      router_(commands::Services{runtime, app.main_thread(), *this, app.folder(), std::move(client)}) {}

void RouterSink::invoke(const std::string& label, const std::string& command, const std::string& args_json,
                        ReplyFn done) {
  // Copies done, because the last line still needs it when the router does not know the command.
  auto answer = [done](commands::Reply reply) {
    if (auto* json = std::get_if<commands::JsonReply>(&reply)) return done(JsonReply{std::move(json->text)});
    if (auto* bytes = std::get_if<commands::BytesReply>(&reply))
      return done(BytesReply{std::move(bytes->bytes)});
    // A failure without display text reaches the page as the text "null".
    auto& error = std::get<commands::ErrorReply>(reply);
    done(ErrorReply{error.text.value_or("null"), std::move(error.question)});
  };
  commands::Call call{command, commands::payload_from_body(args_json), label};
  if (!router_.invoke(std::move(call), answer)) done(ErrorReply{commands::not_found_text(command)});
}

void RouterSink::release_window(const std::string& label) {
  router_.release_window(label);
}

bool RouterSink::focus_window_if_open(const std::string& label) {
  return app_.focus_window_if_open(label);
}

std::optional<std::string> RouterSink::build_window(const commands::WindowSpec& spec) {
  return app_.build_window(spec);
}

void RouterSink::close_window(const std::string& label, std::function<void()> closed) {
  AppWindow* window = app_.window_by_label(label);
  if (!window) return closed();
  // Queued before the close is requested, so a window destroyed at once still reports it.
  window->on_destroyed.push_back(std::move(closed));
  request_close(window->window, window->view);
}

void RouterSink::emit(const std::string& event, const std::string& payload_json) {
  app_.emit(event, payload_json);
}

void RouterSink::emit_to(const std::string& label, const std::string& event,
                         const std::string& payload_json) {
  // Parsing runs with exceptions off: malformed text gives a discarded value instead of throwing.
  if (AppWindow* window = app_.window_by_label(label))
    app_.emit_to(*window, event, nlohmann::json::parse(payload_json, nullptr, false));
}

void RouterSink::forget_window_state(const std::string& label) {
  app_.forget_window_state(label);
}

void RouterSink::apply_theme(commands::Theme theme) {
  app_.apply_theme(theme);
}

std::optional<std::uint32_t> RouterSink::titlebar_height(const std::string& label) {
  if (!app_.window_by_label(label)) return std::nullopt;
  // The page's own title row is the window's title bar; the native buttons laid over it set its height.
  return static_cast<std::uint32_t>(kTitleRowHeight);
}

}  // namespace qx::shell
