// Loaded into every web process of the program. Gives the main frame's pages one function,
//
//   __qxTakeReply(id, done)
//
// which asks the window's view for the held reply `id` and calls done(ArrayBuffer) with its bytes, or done(null)
// when the view has none. The bytes come through a pipe (its read end beside the answer), read straight into the
// ArrayBuffer off the main thread while the program feeds the pipe with its own pages: one copy in all, not
// WebKit's stream of 8 KiB chunks, each of which costs a shared-memory segment mapped, copied and unmapped
// (docs/bridge.md).

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cerrno>
#include <webkit2/webkit-web-extension.h>

namespace {

constexpr const char* kTakeReply = "qx-take-reply";

// One reply being read: the ArrayBuffer (allocated by the page's engine, which keeps every buffer in its own
// cage, so it cannot wrap memory of ours) is filled from the pipe on a worker thread, then handed to the page's
// callback on the main thread.
struct Filling {
  JSCValue* done;
  JSCValue* buffer;
  guint8* data;
  gsize size;
  int fd;
  bool ok = false;
};

void fill(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* f = static_cast<Filling*>(data);
  gsize at = 0;
  while (at < f->size) {
    const ssize_t n = read(f->fd, f->data + at, f->size - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += static_cast<gsize>(n);
  }
  f->ok = at == f->size;
  g_task_return_boolean(task, TRUE);
}

void call_done(JSCValue* done, JSCValue* value) {
  JSCValue* ignored = jsc_value_function_call(done, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (ignored) g_object_unref(ignored);
}

void filled(GObject*, GAsyncResult*, gpointer data) {
  auto* f = static_cast<Filling*>(data);
  close(f->fd);
  if (f->ok) {
    JSCValue* buffer = jsc_value_typed_array_get_buffer(f->buffer);
    call_done(f->done, buffer);
    g_object_unref(buffer);
  } else {
    JSCValue* null = jsc_value_new_null(jsc_value_get_context(f->done));
    call_done(f->done, null);
    g_object_unref(null);
  }
  g_object_unref(f->buffer);
  g_object_unref(f->done);
  delete f;
}

// A new Uint8Array of `size` bytes, or null. Its bytes are reached through the typed array: reaching them
// through its ArrayBuffer would lock that buffer, which then cannot be transferred to a worker.
JSCValue* new_bytes(JSCContext* context, guint64 size) {
  JSCValue* bytes = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
  if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
  if (bytes && !jsc_value_is_typed_array(bytes)) g_clear_object(&bytes);
  return bytes;
}

void on_reply(GObject* page, GAsyncResult* result, gpointer data) {
  JSCValue* done = JSC_VALUE(data);
  JSCContext* context = jsc_value_get_context(done);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, nullptr);
  GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  GUnixFDList* fds = reply ? webkit_user_message_get_fd_list(reply) : nullptr;
  JSCValue* buffer = nullptr;
  int fd = -1;
  if (params && fds && g_variant_is_of_type(params, G_VARIANT_TYPE("(t)")) && g_unix_fd_list_get_length(fds) == 1) {
    guint64 size = 0;
    g_variant_get(params, "(t)", &size);
    fd = g_unix_fd_list_get(fds, 0, nullptr);
    if (fd >= 0) buffer = new_bytes(context, size);
  }
  if (reply) g_object_unref(reply);
  if (!buffer) {
    if (fd >= 0) close(fd);
    JSCValue* null = jsc_value_new_null(context);
    call_done(done, null);
    g_object_unref(null);
    g_object_unref(done);
    return;
  }
  gsize size = 0;
  auto* data_start = static_cast<guint8*>(jsc_value_typed_array_get_data(buffer, &size));
  auto* f = new Filling{done, buffer, data_start, size, fd};
  GTask* task = g_task_new(nullptr, nullptr, filled, f);
  g_task_set_task_data(task, f, nullptr);
  g_task_run_in_thread(task, fill);
  g_object_unref(task);
}

void take_reply(JSCValue* id, JSCValue* done, gpointer page) {
  if (!jsc_value_is_number(id) || !jsc_value_is_function(done)) return;
  const double number = jsc_value_to_double(id);
  if (!(number >= 0 && number < 9007199254740992.0)) return;
  WebKitUserMessage* message =
      webkit_user_message_new(kTakeReply, g_variant_new("(t)", static_cast<guint64>(number)));
  webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), message, nullptr, on_reply, g_object_ref(done));
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context(frame);
  JSCValue* function = jsc_value_new_function(context, "__qxTakeReply", G_CALLBACK(take_reply), page, nullptr,
                                              G_TYPE_NONE, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, "__qxTakeReply", JSC_VALUE_PROPERTY_CONFIGURABLE, function);
  g_object_unref(global);
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
