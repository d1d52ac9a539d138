// The smallest WebKitGTK program that moves a reply's bytes into a page through a custom scheme: the
// reference that bench/window compares the real program's bridge with, and the bench to try one change at a
// time.
//
//   qx_bench_scheme_probe [--automation] [--file REPLY] [--size BYTES] [--like-app] [--stream-chunk BYTES]
//                         [--extension FOLDER] [--page QUERY]
//
// Serves probe://app/ (the page below) and probe://app/data/{piece-size}/{index}: slices of the file's bytes
// (or of BYTES of filler). Standalone, the page fetches the bytes with the QUERY's settings, prints one JSON
// line and the program quits; under --automation (WebKitWebDriver) a test calls window.probe(settings)
// itself.
// --like-app gives the context what the real program's has (a website data manager with folders, the document
// viewer cache model, the policy and no-store headers); --stream-chunk serves each reply through a stream
// that hands out at most that many bytes per read; --extension loads the program's web process extension,
// with which the page's "handoff" mode takes the whole reply as the program's pages do.

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <sys/uio.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Main fills this once before the main loop starts, and afterwards it is only read. Replies and
// the pipe writer thread point straight into its storage without copying, so it must not be
// resized or reassigned while the page is running.
std::vector<char> reply;
bool like_app = false;
// Zero means no wrapping: the page then reads straight from the memory stream.
gsize stream_chunk = 0;
// Set in main before the load starts, so the automation session can be handed this same view.
WebKitWebView* view = nullptr;

// The page asks for size / piece requests, rounded up, and starts them all at once: size 10 with
// piece 4 gives indexes 0, 1 and 2. The worker variant rebuilds fetchAll from its source text, so
// that function must not use variables defined outside it. In "handoff" mode on_user_message
// answers with the whole reply, so a piece smaller than size makes the byte total count the reply
// several times. A refused handoff adds -1 to the total.
const char* const kPage = R"page(<!doctype html><html><body><pre id=out>probe</pre><script>
// settings: {size, piece, mode: "arraybuffer" | "stream" | "xhr" | "handoff", worker: bool, rounds}
const fetchAll = async (s) => {
  const count = Math.ceil(s.size / s.piece);
  const one = async (i) => {
    const url = `probe://app/data/${s.piece}/${i}`;
    // As the program's pages do: taken whole, then handed to a worker in 1 MiB slices, one per task (the
    // engine will not transfer the buffer the extension filled).
    if (s.mode === "handoff") return new Promise((ok) => __qxTakeReply(i, async (b) => {
      if (!b) return ok(-1);
      const w = new Worker(URL.createObjectURL(new Blob([
        "let n = 0; onmessage = (e) => { n += e.data.s.byteLength; if (n === e.data.size) postMessage(n); }"])));
      w.onmessage = (e) => { w.terminate(); ok(e.data); };
      for (let at = 0; at < b.byteLength; at += 1 << 20) {
        const slice = b.slice(at, at + (1 << 20));
        w.postMessage({s: slice, size: b.byteLength}, [slice]);
        await new Promise((r) => setTimeout(r, 0));
      }
    }));
    if (s.mode === "xhr") return new Promise((ok, no) => {
      const x = new XMLHttpRequest(); x.open("POST", url); x.responseType = "arraybuffer";
      x.onload = () => ok(x.response.byteLength); x.onerror = no; x.send("");
    });
    const r = await fetch(url, {method: "POST", body: ""});
    if (s.mode === "stream") {
      let n = 0; const reader = r.body.getReader();
      for (;;) { const {done, value} = await reader.read(); if (done) return n; n += value.byteLength; }
    }
    return (await r.arrayBuffer()).byteLength;
  };
  const t = performance.now();
  const sizes = await Promise.all(Array.from({length: count}, (_, i) => one(i)));
  return {ms: performance.now() - t, bytes: sizes.reduce((a, b) => a + b, 0)};
};
const inWorker = (s) => new Promise((ok, no) => {
  const src = `const fetchAll = ${fetchAll.toString()}; onmessage = async (e) => postMessage(await fetchAll(e.data));`;
  const w = new Worker(URL.createObjectURL(new Blob([src], {type: "text/javascript"})));
  w.onmessage = (e) => { w.terminate(); ok(e.data); }; w.onerror = (e) => no(String(e.message));
  w.postMessage(s);
});
// Each round also reports the longest gap between the page's frames while it ran.
window.probe = async (s) => {
  const runs = [];
  for (let i = 0; i < (s.rounds || 1); i++) {
    let gap = 0, last = performance.now(), on = true;
    const frame = () => { const now = performance.now(); gap = Math.max(gap, now - last); last = now;
                          if (on) requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
    const run = await (s.worker ? inWorker(s) : fetchAll(s));
    on = false;
    runs.push({...run, gap});
  }
  return runs;
};
const q = new URLSearchParams(location.search);
if (q.has("size")) {
  const s = {size: +q.get("size"), piece: +(q.get("piece") || q.get("size")), mode: q.get("mode") || "arraybuffer",
             worker: q.get("worker") === "1", rounds: +(q.get("rounds") || 3)};
  window.probe(s).then((r) => webkit.messageHandlers.probe.postMessage(JSON.stringify({settings: s, runs: r})),
                       (e) => webkit.messageHandlers.probe.postMessage(JSON.stringify({error: String(e)})));
}
</script></body></html>)page";

// A stream over fixed bytes that hands out at most `stream_chunk` bytes per read: a pipe or socket's pace.
GInputStream* chunked_stream(GBytes* bytes) {
  // The memory stream takes its own reference to the bytes, so the caller may release its own
  // while the stream is still being read.
  GInputStream* base = g_memory_input_stream_new_from_bytes(bytes);
  if (stream_chunk == 0) return base;
  GInputStream* buffered = g_buffered_input_stream_new_sized(base, stream_chunk);
  // The buffered stream keeps its own reference to the base, so ours is dropped and the caller has
  // a single object to release.
  g_object_unref(base);
  return buffered;
}

// Takes over the caller's reference to the bytes and releases it at the end, so callers can pass a
// freshly made GBytes and forget it. The declared length comes from the bytes themselves and so
// matches what the stream yields.
void finish(WebKitURISchemeRequest* request, int status, const char* mime, GBytes* bytes) {
  GInputStream* stream = chunked_stream(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime);
  if (like_app) {
    // The response takes ownership of these headers below, which is why they are not freed here.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The page is one inline script that builds its workers from blob: URLs. Without
    // 'unsafe-inline' the script would not run, and without blob: in worker-src the worker and
    // handoff modes would fail.
    soup_message_headers_append(
        headers, "Content-Security-Policy",
        "default-src probe:; script-src probe: 'unsafe-inline'; worker-src probe: blob:; "
        "connect-src probe: data: blob:");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A path that does not hold both numbers, or has a piece size of zero, gets the page itself, so
// there is no "not found" answer. That is how /index.html reaches the page.
void on_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  std::size_t piece = 0, index = 0;
  if (std::sscanf(std::string(path).c_str(), "/data/%zu/%zu", &piece, &index) == 2 && piece > 0) {
    // Both ends are clamped to the reply. With 10 bytes and a piece of 4, index 2 starts at 8 and
    // gets 2 bytes, while index 3 is held at 10 and gets an empty body with status 200.
    const std::size_t offset = std::min(reply.size(), piece * index);
    const std::size_t size = std::min(piece, reply.size() - offset);
    // The slice is not copied: the bytes point into the reply, which outlives the main loop.
    return finish(request, 200, "application/octet-stream", g_bytes_new_static(reply.data() + offset, size));
  }
  finish(request, 200, "text/html", g_bytes_new_static(kPage, std::strlen(kPage)));
}

// The program's half of the reply handoff (shell/app/reply_handoff.cpp), reduced: the whole reply through a
// pipe, fed by reference from a thread while the page's extension reads it.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer) {
  // FALSE leaves a message with another name to the default handling.
  if (g_strcmp0(webkit_user_message_get_name(message), "qx-take-reply") != 0) return FALSE;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return FALSE;
  // A larger pipe means fewer waits between the two sides. The result is not checked because the
  // writer loop works with whatever capacity the pipe has.
  fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
  // The list takes over the read end and closes it when it is freed, so only the write end is
  // still ours to close.
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[0], 1);
  // The reply carries the total size next to the descriptor, so the reader knows how many bytes to
  // expect before the first one arrives.
  webkit_user_message_send_reply(
      message, webkit_user_message_new_with_fd_list("qx-take-reply",
                                                    g_variant_new("(t)", guint64{reply.size()}), fds));
  g_object_unref(fds);
  // Writing blocks whenever the pipe is full and the reader has not caught up. On the main thread
  // that would stall the window, so the feeding runs on a thread of its own.
  std::thread([fd = ends[1]] {
    for (std::size_t at = 0; at < reply.size();) {
      iovec piece{reply.data() + at, std::min<std::size_t>(reply.size() - at, 1 << 20)};
      // This lends the pages of the reply to the pipe instead of copying them, so the bytes must
      // stay unchanged until they are read. The call may take less than was offered, hence the
      // advance by n; 48 MiB needs at least 48 turns of at most 1 MiB each.
      const ssize_t n = vmsplice(fd, &piece, 1, 0);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    // Closing the write end is what gives the reader its end of file, also after the loop stopped
    // early on an error.
    close(fd);
  }).detach();
  // TRUE tells WebKit that the message has been dealt with.
  return TRUE;
}

// The page posts a single message, either the results of all rounds or an error, so the first one
// received can end the main loop. The converted string belongs to this function and is freed here.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("%s\n", text);
  std::fflush(stdout);
  g_free(text);
  gtk_main_quit();
}

// Gives the driver the view main already built, with its scheme, handlers and automation flag,
// instead of opening a second one.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
  return view;
}

// The session exists only once a driver connects, so its name and its view callback are set here
// and not in main.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "scheme-probe");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // GTK removes the options it knows from argv, so the loop below sees only the rest.
  gtk_init(&argc, &argv);
  bool automation = false;
  std::string page = "probe://app/index.html", file, extension;
  // The default is 48 MiB, 50331648 bytes; it goes unused when --file is given.
  std::size_t size = std::size_t{48} << 20;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option that needs a value but comes last matches none of its branches, so it is reported
    // as unknown and the program exits with 2.
    const bool has_value = i + 1 < argc;
    if (arg == "--automation") {
      automation = true;
    } else if (arg == "--like-app") {
      like_app = true;
    } else if (arg == "--extension" && has_value) {
      extension = argv[++i];
    } else if (arg == "--file" && has_value) {
      file = argv[++i];
    } else if (arg == "--size" && has_value) {
      size = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--stream-chunk" && has_value) {
      stream_chunk = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--page" && has_value) {
      // For example "size=1048576&piece=262144" makes the page send four requests per round.
      // Without a size in the query the page starts nothing by itself and waits for a call to
      // window.probe.
      page += "?" + std::string(argv[++i]);
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  if (!file.empty()) {
    std::ifstream in(file, std::ios::binary);
    // The page does not learn the file's length from here: the size in its query decides how many
    // pieces it asks for.
    reply.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    reply.resize(size);
    // Keeping the low byte of i * 131 gives 0, 131, 6 and so on. As 131 is odd, each run of 256
    // bytes holds every byte value once.
    for (std::size_t i = 0; i < size; ++i) reply[i] = static_cast<char>(i * 131);
  }

  WebKitWebContext* context = nullptr;
  if (like_app) {
    // A new folder for each run means the cache starts empty, so earlier runs cannot speed up this
    // one.
    gchar* base = g_dir_make_tmp("scheme-probe-XXXXXX", nullptr);
    gchar* data = g_build_filename(base, "data", nullptr);
    gchar* cache = g_build_filename(base, "cache", nullptr);
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    g_free(data);
    g_free(cache);
    g_free(base);
  } else {
    context = webkit_web_context_new();
  }
  if (!extension.empty()) webkit_web_context_set_web_extensions_directory(context, extension.c_str());
  webkit_web_context_register_uri_scheme(context, "probe", on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Pages of the scheme count as a secure origin and the scheme accepts CORS requests; both are
  // settled before the first load.
  webkit_security_manager_register_uri_scheme_as_secure(security, "probe");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "probe");
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The handler is connected before the name is registered, so no message can arrive unheard. The
  // name has to match messageHandlers.probe in the page.
  g_signal_connect(content, "script-message-received::probe", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "probe");
  // These properties can be set only while the view is being constructed, so they are passed here
  // and not through setters.
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                      content, "is-controlled-by-automation", automation, nullptr));
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Closing the window by hand also ends the loop, with exit code 0 and possibly no result line.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  // The load comes last, once the scheme and the signal handlers are in place for whatever the
  // page does first.
  webkit_web_view_load_uri(view, page.c_str());
  gtk_main();
  return 0;
}
