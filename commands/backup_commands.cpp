// The backup commands: the command line preview, start (tunnel, tool, runner, forwarder) and cancel.

#include <chrono>
#include <filesystem>

#include "backup/lib.h"
#include "backup/process.h"
#include "backup/tunnel.h"
#include "commands/args.h"
#include "commands/bodies.h"
#include "commands/reply.h"

namespace qx::commands {

asio::awaitable<void> BackupTasks::insert(std::uint32_t id, BackupTask task) {
  std::optional<BackupTask> replaced;
  {
    auto lock = co_await mutex_.lock();
    if (auto it = tasks_.find(id); it != tasks_.end()) replaced = std::move(it->second);
    tasks_.insert_or_assign(id, std::move(task));
  }
}

asio::awaitable<std::optional<BackupTask>> BackupTasks::take(std::uint32_t id) {
  auto lock = co_await mutex_.lock();
  auto it = tasks_.find(id);
  if (it == tasks_.end()) co_return std::nullopt;
  std::optional<BackupTask> task = std::move(it->second);
  tasks_.erase(it);
  co_return task;
}

namespace {

backup::BackupConfig config_arg(const Args& args) {
  return args.from_source("config", [](json::Source& s) { return backup::read_backup_config(s); });
}

// Emits the backup's events to the calling window only, after a first wait of 300 ms (events queue
// meanwhile), then drops the registry entry, which closes the tunnel.
asio::awaitable<void> backup_event_forwarder(Context& ctx, std::string label,
                                             std::shared_ptr<backup::EventChannel> events, std::uint32_t id) {
  asio::steady_timer wait(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
  co_await wait.async_wait(asio::use_awaitable);
  const std::string name = "backup-task-" + std::to_string(id);
  for (;;) {
    backup::BackupEvent event = co_await events->async_receive(asio::use_awaitable);
    if (event.type == backup::BackupEvent::Type::End) break;
    ctx.main.post([&windows = ctx.windows, label, name, payload = event.payload_json()] {
      windows.emit_to(label, name, payload);
    });
  }
  auto taken = ctx.backups.take(id);
  std::optional<BackupTask> entry = co_await std::move(taken);
}

}  // namespace

Reply backup_command_preview(Context&, const Call& call) {
  Args args(call);
  return json_text(backup::backup_command_line(config_arg(args)));
}

asio::awaitable<Reply> start_backup(Context& ctx, const Call& call) {
  Args args(call);
  backup::BackupConfig config = config_arg(args);
  const std::string path = args.text("path");
  const bool make_folder = args.present("make_folder") && args.boolean("make_folder");
  // The output first: a place that cannot hold it fails here, before a tunnel is opened or a tool reads
  // anything. The folder is made only when asked (the default one, which a new account may lack).
  auto open_output = [output = backup::expand_tilde(path), path, make_folder] {
    if (make_folder) {
      std::error_code ignored;  // what stops the folder stops the file, which reports it
      std::filesystem::create_directories(std::filesystem::path(output).parent_path(), ignored);
    }
    return std::make_shared<ReplacingFile>(backup::open_backup_output(output, path));
  };
  auto opening_output = ctx.runtime.run_blocking(std::move(open_output));
  std::shared_ptr<ReplacingFile> output = co_await std::move(opening_output);
  auto opening = backup::open_backup_tunnel(config);
  std::shared_ptr<proxy::SshTunnelStop> tunnel = co_await std::move(opening);
  const std::string program = backup::backup_program(config);
  const std::vector<std::string> argv = backup::build_backup_args(config);
  backup::ChildProcess child = backup::start_child(program, argv, backup::backup_password_env(config));

  auto events = backup::make_event_channel(ctx.runtime.executor());
  BackupTask task{backup::run_backup_process(ctx.runtime, std::move(child), std::move(*output),
                                             backup::EventSink(events)),
                  std::move(tunnel)};
  const std::uint32_t id = ctx.next_backup_id.fetch_add(1);
  auto inserting = ctx.backups.insert(id, std::move(task));
  co_await std::move(inserting);
  ctx.runtime.spawn(backup_event_forwarder(ctx, call.label, events, id), [](std::exception_ptr) {});
  co_return json_int(id);
}

asio::awaitable<Reply> cancel_backup(Context& ctx, const Call& call) {
  Args args(call);
  const std::uint32_t id = args.u32("id");
  auto taking = ctx.backups.take(id);
  std::optional<BackupTask> task = co_await std::move(taking);
  // The message goes after the lock is released; the entry (and its tunnel) goes with it.
  if (task) task->cancel.send();
  co_return json_null();
}

}  // namespace qx::commands
