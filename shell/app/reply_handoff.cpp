#include "shell/app/reply_handoff.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "shell/app/application.h"
#include "shell/app/bridge_trace.h"
#include "shell/bridge_access.h"

namespace qx::shell {

namespace {

constexpr const char* kTakeReply = "qx-take-reply";
constexpr const char* kSharedMemoryOption = "JSC_useSharedArrayBuffer";

// The pipe's size: the most an unprivileged process may ask for by default.
constexpr int kPipeSize = 1 << 20;

// Feeds the bytes into the pipe, its pages given by reference (vmsplice), not copied; the web process reads
// them straight into the page's buffer. Gives up when the reader stops taking bytes for a while or goes away.
void feed(int fd, const ByteBuffer& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    pollfd ready{fd, POLLOUT, 0};
    if (poll(&ready, 1, 60'000) <= 0 || (ready.revents & (POLLERR | POLLHUP))) break;
    iovec piece{const_cast<std::uint8_t*>(bytes.data()) + at,
                std::min<std::size_t>(bytes.size() - at, kPipeSize)};
    const ssize_t n = vmsplice(fd, &piece, 1, SPLICE_F_NONBLOCK);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  // The pipe holds references to the reply's pages, not copies: the reply must outlive every byte still in
  // the pipe, or freed (and reused) heap memory would reach the page. Wait until the reader has taken them.
  int unread = 0;
  for (int idle_ms = 0; idle_ms < 60'000 && ioctl(fd, FIONREAD, &unread) == 0 && unread > 0;) {
    pollfd gone{fd, 0, 0};
    if (poll(&gone, 1, 2) > 0 && (gone.revents & (POLLERR | POLLHUP))) break;
    int left = 0;
    if (ioctl(fd, FIONREAD, &left) == 0 && left == unread)
      idle_ms += 2;
    else
      idle_ms = 0;
  }
  close(fd);
}

struct Handoff {
  std::shared_ptr<const ByteBuffer> reply;
  int fd;
};

void send_reply(WebKitUserMessage* message, int fd, std::size_t size) {
  if (fd < 0) {
    // No bytes: the page's callback gets null.
    webkit_user_message_send_reply(message, webkit_user_message_new(kTakeReply, nullptr));
    return;
  }
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  webkit_user_message_send_reply(
      message, webkit_user_message_new_with_fd_list(kTakeReply, g_variant_new("(t)", guint64{size}), fds));
  g_object_unref(fds);
}

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), kTakeReply) != 0) return FALSE;
  bridge_trace("reply asked for");
  auto& app = *static_cast<Application*>(data);
  AppWindow* window = app.window_for_view(view);
  const char* page = webkit_web_view_get_uri(view);
  BridgeCaller caller{"POST", window != nullptr};
  if (page) caller.page = page;
  GVariant* params = webkit_user_message_get_parameters(message);
  std::shared_ptr<const ByteBuffer> reply;
  if (bridge_accepts(caller) && params && g_variant_is_of_type(params, G_VARIANT_TYPE("(t)"))) {
    guint64 id = 0;
    g_variant_get(params, "(t)", &id);
    reply = window->pieces.take_whole(id);
  }
  if (!reply) {
    send_reply(message, -1, 0);
    return TRUE;
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    send_reply(message, -1, 0);
    return TRUE;
  }
  fcntl(ends[1], F_SETPIPE_SZ, kPipeSize);
  // The reader's end must block: the web process reads whole buffers from it.
  fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) & ~O_NONBLOCK);
  send_reply(message, ends[0], reply->size());
  // The pages given to the pipe stay the reply's until read, so the reply lives until the feeding ends.
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_set_task_data(task, new Handoff{std::move(reply), ends[1]},
                       [](gpointer data) { delete static_cast<Handoff*>(data); });
  g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* h = static_cast<Handoff*>(data);
    bridge_trace("pipe fed from");
    feed(h->fd, *h->reply);
    bridge_trace("pipe drained");
    g_task_return_boolean(task, TRUE);
  });
  g_object_unref(task);
  return TRUE;
}

}  // namespace

std::optional<std::string> web_extensions_folder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  for (const auto& folder :
       {exe.parent_path() / "web-extensions", exe.parent_path() / QX_INSTALLED_WEB_EXTENSIONS}) {
    if (std::filesystem::exists(folder / "libqx_reply_handoff.so", ec))
      return folder.lexically_normal().string();
  }
  return std::nullopt;
}

void attach_reply_handoff(Application& app, WebKitWebView* view) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), &app);
}

void offer_shared_memory() {
  g_setenv(kSharedMemoryOption, "1", FALSE);
}

void launch_default_for_uri(const char* uri) {
  GAppLaunchContext* context = g_app_launch_context_new();
  g_app_launch_context_unsetenv(context, kSharedMemoryOption);
  g_app_info_launch_default_for_uri_async(uri, context, nullptr, nullptr, nullptr);
  g_object_unref(context);
}

}  // namespace qx::shell
