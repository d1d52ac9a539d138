// The application-state commands: theme, restart marker, connections search text, update flag, fonts,
// machine name and title bar height. All run on the main thread.

#include <array>

#include "commands/args.h"
#include "commands/bodies.h"
#include "commands/reply.h"
#include "commands/system_info.h"
#include "commands/theme.h"
#include "json/writer.h"

namespace qx::commands {
namespace {

constexpr std::array<int, 3> kThemeVariants = {0, 1, 2};

Theme read_theme_argument(const Call& call) {
  return Args(call).from_source("theme", [](json::Source& source) {
    const json::VariantNames names{kThemeNames, kThemeVariants, kThemeNames.size()};
    return static_cast<Theme>(source.take_tag(names));
  });
}

}  // namespace

Reply set_theme(Context& ctx, const Call& call) {
  const Theme theme = read_theme_argument(call);
  ctx.windows.apply_theme(theme);
  // The theme stays applied for this run even when it cannot be saved.
  write_theme_file(ctx.data_folder, theme);
  return json_null();
}

Reply get_theme(Context& ctx, const Call&) {
  return json_text(theme_name(read_theme_file(ctx.data_folder)));
}

Reply set_wait_app_restart(Context& ctx, const Call&) {
  ctx.wait_app_restart.store(true);
  return json_null();
}

Reply get_wait_app_restart(Context& ctx, const Call&) {
  return json_bool(ctx.wait_app_restart.load());
}

Reply set_connections_search(Context& ctx, const Call& call) {
  std::string value = Args(call).text("value");
  std::lock_guard lock(ctx.search_lock);
  ctx.connections_search = std::move(value);
  return json_null();
}

Reply get_connections_search(Context& ctx, const Call&) {
  std::lock_guard lock(ctx.search_lock);
  return json_text(ctx.connections_search);
}

Reply set_app_update_available(Context& ctx, const Call& call) {
  const bool available = Args(call).boolean("available");
  ctx.update_available.store(available ? 1 : 2, std::memory_order_release);
  return json_null();
}

Reply get_app_update_available(Context& ctx, const Call&) {
  switch (ctx.update_available.load(std::memory_order_acquire)) {
    case 1:
      return json_bool(true);
    case 2:
      return json_bool(false);
    default:
      return json_null();
  }
}

Reply font_families(Context&, const Call&) {
  std::string out;
  json::Writer writer(out);
  writer.begin_array();
  for (const auto& name : installed_font_families()) writer.string(name);
  writer.end_array();
  return json_raw(std::move(out));
}

Reply hostname(Context&, const Call&) {
  return json_text(machine_name());
}

// The window manager draws the title bar outside the web view, so an open window answers the height the
// host reports (0 with server-side decorations); a label without a window fails with null.
Reply get_macos_titlebar_height(Context& ctx, const Call& call) {
  auto height = ctx.windows.titlebar_height(call.label);
  if (!height) throw CommandError::null_failure();
  return json_int(*height);
}

}  // namespace qx::commands
