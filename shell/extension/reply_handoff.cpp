// Loaded into every web process of the program. Gives the main frame's pages two functions,
//
//   __qxTakeReply(id, done[, into, arrived])
//   __qxReleaseMemory()   (below)
//
// which asks the window's view for the held reply `id` and calls done(bytes) with its bytes, or done(null)
// when the view has none. The bytes come through a pipe (its read end beside the answer), read off the main
// thread while the program feeds the pipe with its own pages: one copy in all, not WebKit's stream of 8 KiB
// chunks, each of which costs a shared-memory segment mapped, copied and unmapped (docs/bridge.md).
//
// Without `into`, the bytes fill a new ArrayBuffer, handed to done() once all have come. With `into` (a
// Uint8Array of the reply's size over a SharedArrayBuffer) and `arrived` (a Uint32Array of two over another),
// the bytes go straight into `into` and arrived[0] counts them as they come, so a worker sharing the buffer
// reads the first rows while the rest is still on its way; arrived[1] becomes kArrived or kFailed at the end.
// done(into) or done(null) follows on the main thread.

#include <JavaScriptCore/JSBase.h>
#include <dlfcn.h>
#include <gio/gunixfdlist.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>

namespace {

constexpr const char* kTakeReply = "qx-take-reply";

// The end states of arrived[1].
constexpr std::uint32_t kArrived = 1, kFailed = 2;

// One reply being read: the buffer (allocated by the page's engine, which keeps every buffer in its own cage,
// so it cannot wrap memory of ours) is filled from the pipe on a worker thread, then handed to the page's
// callback on the main thread.
struct Filling {
  JSCValue* done;
  JSCValue* buffer;  // the Uint8Array filled
  guint8* data;
  gsize size;
  int fd;
  JSCValue* arrived = nullptr;  // shared counters, or null
  std::uint32_t* counters = nullptr;
  bool ok = false;
};

void publish(Filling* f, std::uint32_t index, std::uint32_t value) {
  if (f->counters) std::atomic_ref<std::uint32_t>(f->counters[index]).store(value, std::memory_order_release);
}

// The buffer is fresh memory: each of its pages faults in on the first write, and on a virtual machine a
// fault costs more than copying the page. Huge pages for its aligned inside make that one fault per 2 MiB
// (where the kernel has none to give, it falls back to small pages).
void prefer_huge_pages(guint8* data, gsize size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t from = (start + kHuge - 1) & ~(kHuge - 1), to = (start + size) & ~(kHuge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void fill(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* f = static_cast<Filling*>(data);
  prefer_huge_pages(f->data, f->size);
  gsize at = 0;
  while (at < f->size) {
    const ssize_t n = read(f->fd, f->data + at, f->size - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += static_cast<gsize>(n);
    publish(f, 0, static_cast<std::uint32_t>(at));
  }
  f->ok = at == f->size;
  publish(f, 1, f->ok ? kArrived : kFailed);
  g_task_return_boolean(task, TRUE);
}

void call_done(JSCValue* done, JSCValue* value) {
  JSCValue* ignored = jsc_value_function_call(done, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (ignored) g_object_unref(ignored);
}

void filled(GObject*, GAsyncResult*, gpointer data) {
  auto* f = static_cast<Filling*>(data);
  close(f->fd);
  if (f->ok && f->arrived) {
    call_done(f->done, f->buffer);
  } else if (f->ok) {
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
  if (f->arrived) g_object_unref(f->arrived);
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

// What the page asked with: its callback and, for the shared road, where the bytes go.
struct Asked {
  JSCValue* done;
  JSCValue* into = nullptr;
  JSCValue* arrived = nullptr;
};

bool is_array_of(JSCValue* value, JSCTypedArrayType type) {
  return value && jsc_value_is_typed_array(value) && jsc_value_typed_array_get_type(value) == type;
}

// The buffer the bytes go to: the page's shared array when it is exactly the reply's size, else a new one.
JSCValue* target(JSCContext* context, const Asked& asked, guint64 size) {
  if (!asked.into) return new_bytes(context, size);
  if (jsc_value_typed_array_get_length(asked.into) != size) return nullptr;
  return JSC_VALUE(g_object_ref(asked.into));
}

void on_reply(GObject* page, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
  JSCValue* done = asked->done;
  JSCContext* context = jsc_value_get_context(done);
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, nullptr);
  GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  GUnixFDList* fds = reply ? webkit_user_message_get_fd_list(reply) : nullptr;
  JSCValue* buffer = nullptr;
  int fd = -1;
  if (params && fds && g_variant_is_of_type(params, G_VARIANT_TYPE("(t)")) &&
      g_unix_fd_list_get_length(fds) == 1) {
    guint64 size = 0;
    g_variant_get(params, "(t)", &size);
    fd = g_unix_fd_list_get(fds, 0, nullptr);
    if (fd >= 0) buffer = target(context, *asked, size);
  }
  if (reply) g_object_unref(reply);
  auto* f = new Filling{done, buffer, nullptr, 0, fd};
  if (asked->arrived) {
    gsize count = 0;
    f->arrived = asked->arrived;
    f->counters = static_cast<std::uint32_t*>(jsc_value_typed_array_get_data(f->arrived, &count));
    asked->arrived = nullptr;
  }
  if (asked->into) g_object_unref(asked->into);
  if (!buffer) {
    if (fd >= 0) close(fd);
    publish(f, 1, kFailed);
    JSCValue* null = jsc_value_new_null(context);
    call_done(done, null);
    g_object_unref(null);
    g_object_unref(done);
    if (f->arrived) g_object_unref(f->arrived);
    delete f;
    return;
  }
  f->data = static_cast<guint8*>(jsc_value_typed_array_get_data(buffer, &f->size));
  GTask* task = g_task_new(nullptr, nullptr, filled, f);
  g_task_set_task_data(task, f, nullptr);
  g_task_run_in_thread(task, fill);
  g_object_unref(task);
}

void take_reply(JSCValue* id, JSCValue* done, JSCValue* into, JSCValue* arrived, gpointer page) {
  if (!jsc_value_is_number(id) || !jsc_value_is_function(done)) return;
  const double number = jsc_value_to_double(id);
  if (!(number >= 0 && number < 9007199254740992.0)) return;
  const bool shared = !jsc_value_is_undefined(into);
  if (shared && !(is_array_of(into, JSC_TYPED_ARRAY_UINT8) && is_array_of(arrived, JSC_TYPED_ARRAY_UINT32) &&
                  jsc_value_typed_array_get_length(arrived) >= 2)) {
    JSCValue* null = jsc_value_new_null(jsc_value_get_context(done));
    call_done(done, null);
    g_object_unref(null);
    return;
  }
  auto* asked = new Asked{JSC_VALUE(g_object_ref(done))};
  if (shared) {
    asked->into = JSC_VALUE(g_object_ref(into));
    asked->arrived = JSC_VALUE(g_object_ref(arrived));
  }
  WebKitUserMessage* message =
      webkit_user_message_new(kTakeReply, g_variant_new("(t)", static_cast<guint64>(number)));
  webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), message, nullptr, on_reply, asked);
}

// A full collection of the page's heap now, and the C heap's free pages given back. The engine collects on
// its own schedule, which may leave a large result's last buffers held long after the page let them go; its
// full collection at once is exported only for debugging, so it is looked up, and without it the page's heap
// is told that a graph of objects was let go, which brings the next collection forward.
gboolean collect(gpointer data) {
  auto* page = WEBKIT_WEB_PAGE(data);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef context =
      webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
  G_GNUC_END_IGNORE_DEPRECATIONS
  using Collect = void (*)(JSContextRef);
  static const auto now =
      reinterpret_cast<Collect>(dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
  if (context) (now ? now : JSGarbageCollect)(context);
  malloc_trim(0);
  g_object_unref(page);
  return G_SOURCE_REMOVE;
}

// Called by the page once it let a large result go; the collection runs after the page's current task.
void release_memory(gpointer page) {
  g_idle_add(collect, g_object_ref(page));
}

void define(JSCContext* context, const char* name, JSCValue* function) {
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, name, JSC_VALUE_PROPERTY_CONFIGURABLE, function);
  g_object_unref(global);
  g_object_unref(function);
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context(frame);
  define(context, "__qxTakeReply",
         jsc_value_new_function(context, "__qxTakeReply", G_CALLBACK(take_reply), page, nullptr, G_TYPE_NONE,
                                4, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
  define(context, "__qxReleaseMemory",
         jsc_value_new_function(context, "__qxReleaseMemory", G_CALLBACK(release_memory), page, nullptr,
                                G_TYPE_NONE, 0));
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
