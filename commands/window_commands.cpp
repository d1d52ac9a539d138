// The window commands: tasks that read their arguments on the runtime, then do the window work on the
// main thread through the WindowHost.

#include "commands/args.h"
#include "commands/bodies.h"
#include "commands/connection_item.h"
#include "commands/reply.h"
#include "json/writer.h"
#include "support/main_thread.h"

namespace qx::commands {
namespace {

const std::string kSettings = "settings";
const std::string kConnections = "connections";

store::ConnectionItemResult connection_argument(const Args& args) {
  return args.record("connection", [](const nlohmann::json& v) { return read_connection_item(v); });
}

Reply answer(const std::optional<std::string>& error) {
  if (error) throw CommandError::failed(*error);
  return json_null();
}

// Resumes once the window under `label` has gone (at once when there is none).
asio::awaitable<void> close_and_wait(Context& ctx, const std::string& label) {
  return detail::await_outcome<void>([&ctx, &label](auto resolve) {
    auto shared = std::make_shared<decltype(resolve)>(std::move(resolve));
    ctx.main.post([&ctx, &label, shared] {
      ctx.windows.close_window(label, [shared] { (*shared)(detail::Outcome<void>{}); });
    });
  });
}

}  // namespace

asio::awaitable<Reply> new_database_window(Context& ctx, const Call& call) {
  Args args(call);
  auto item = connection_argument(args);
  const bool close_connections = args.boolean("closeConnectionsWindow");
  const bool reopen = args.boolean("reopenIfExists");
  WindowSpec spec{item.cid, "database.html", 900, 600, 780, 420, connection_init_script(item)};

  if (reopen) {
    co_await close_and_wait(ctx, spec.label);
  } else if (co_await on_main(ctx.main, [&] { return ctx.windows.focus_window_if_open(spec.label); })) {
    co_return json_null();
  }
  auto error = co_await on_main(ctx.main, [&]() -> std::optional<std::string> {
    auto built = ctx.windows.build_window(spec);
    if (!built && close_connections) ctx.windows.close_window(kConnections, [] {});
    return built;
  });
  co_return answer(error);
}

asio::awaitable<Reply> show_settings_window(Context& ctx, const Call& call) {
  auto tab = Args(call).optional_text("tab");
  auto error = co_await on_main(ctx.main, [&]() -> std::optional<std::string> {
    if (ctx.windows.focus_window_if_open(kSettings)) {
      if (tab) ctx.windows.emit("switch-settings-tab", json::string_literal(*tab));
      return std::nullopt;
    }
    std::optional<std::string> script;
    // The tab text goes in as a JavaScript string literal, so no text can end the literal early.
    if (tab) script = "window.__DEFAULT_TAB = " + json::string_literal(*tab);
    // Room for a provider's form beside its list, with eleven models and Save in view.
    return ctx.windows.build_window({kSettings, "settings.html", 880, 620, 720, 460, script});
  });
  co_return answer(error);
}

asio::awaitable<Reply> show_connections_window(Context& ctx, const Call&) {
  auto error = co_await on_main(ctx.main, [&]() -> std::optional<std::string> {
    if (ctx.windows.focus_window_if_open(kConnections)) return std::nullopt;
    return ctx.windows.build_window({kConnections, "connections.html", 660, 440, 660, 440, std::nullopt});
  });
  co_return answer(error);
}

asio::awaitable<Reply> show_backup_window(Context& ctx, const Call& call) {
  auto item = connection_argument(Args(call));
  WindowSpec spec{"backup_" + item.cid, "backup.html", 520, 420, 520, 420, connection_init_script(item)};
  auto error = co_await on_main(ctx.main, [&]() -> std::optional<std::string> {
    if (ctx.windows.focus_window_if_open(spec.label)) return std::nullopt;
    return ctx.windows.build_window(spec);
  });
  co_return answer(error);
}

}  // namespace qx::commands
