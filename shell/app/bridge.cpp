/*
 * Answers requests for the application's own scheme and decides where its web views may navigate.
 * WebKit calls on_request: bridge paths go to handle_bridge, which admits only an accepted caller
 * and then hands out a reply piece, runs a command or emits an event; other paths are served from
 * the embedded assets. The answers converge on finish_with, so they carry the same headers. A
 * command may answer later and from another thread, and responder brings that reply back to the
 * main loop. enable_automation sets the shared test origin, which has to happen before the first
 * answer.
 */
#include "shell/app/bridge.h"

#include <atomic>
#include <charconv>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "json/nesting.h"
#include "shell/app/application.h"
#include "shell/app/bridge_trace.h"
#include "shell/app/gtk_main_thread.h"
#include "shell/app/reply_handoff.h"
#include "shell/app/shell_calls.h"
#include "shell/assets/serve.h"
#include "shell/bridge_access.h"
#include "shell/config.h"
#include "shell/text.h"
#include "support/utf8.h"

namespace qx::shell {

const char* const kContentSecurityPolicy =
    "default-src quarnetix:; script-src quarnetix: 'wasm-unsafe-eval'; worker-src quarnetix: blob:; "
    "style-src quarnetix: 'unsafe-inline'; img-src quarnetix: data: blob:; font-src quarnetix: data:; "
    "connect-src quarnetix: data: blob:; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action "
    "'none'";

namespace {

constexpr std::string_view kInvoke = "/__invoke/";
constexpr std::string_view kEmit = "/__emit/";
constexpr std::string_view kPiece = "/__piece/";
constexpr std::string_view kPagePrefix = "quarnetix://app/";
constexpr std::size_t kMaxBody = 256u << 20;

// Under --automation only: an origin whose pages our pages may frame (QX_TEST_FRAME_ORIGIN), so that an
// end-to-end test can show that a frame of another origin cannot call commands. Empty otherwise.
std::string test_frame_origin;

// Both texts are built on the first call and kept. An origin set after that would select a framed
// text that still says 'none', because its lambda had already run with an empty origin.
const std::string& page_policy() {
  static const std::string normal = kContentSecurityPolicy;
  static const std::string framed = [] {
    std::string policy = kContentSecurityPolicy;
    // 16 is the length of "frame-src 'none'", so the whole directive is replaced, not just its
    // value.
    if (!test_frame_origin.empty())
      policy.replace(policy.find("frame-src 'none'"), 16, "frame-src " + test_frame_origin);
    return policy;
  }();
  return test_frame_origin.empty() ? normal : framed;
}

}  // namespace

namespace {

// The body moves into a heap object that the bytes free, so it is never copied.
template <class Body>
GBytes* owned_bytes(Body body) {
  // The pointer is taken after the move: a short std::string keeps its characters inside the
  // object, so one taken from the parameter would dangle after the return.
  auto* owned = new Body(std::move(body));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<Body*>(data); }, owned);
}

// Consumes the caller's reference to bytes. Stream and response hold references of their own, so
// the unrefs at the end drop only this function's and WebKit can read on after the return.
void finish_with(WebKitURISchemeRequest* request, int status, const char* mime, GBytes* bytes) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime);
  // Not released below, because webkit_uri_scheme_response_set_http_headers takes ownership.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", page_policy().c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void finish_request(WebKitURISchemeRequest* request, int status, const char* mime, std::string body) {
  finish_with(request, status, mime, owned_bytes(std::move(body)));
}

void finish_request(WebKitURISchemeRequest* request, int status, const char* mime,
                    std::vector<std::uint8_t>&& body) {
  finish_with(request, status, mime, owned_bytes(std::move(body)));
}

void finish_request(WebKitURISchemeRequest* request, int status, const char* mime, ByteBuffer&& body) {
  finish_with(request, status, mime, owned_bytes(std::move(body)));
}

namespace {

// A large reply waits in its window to be taken whole or fetched in pieces; the page first reads an
// announcement.
void finish_reply(Application& app, WebKitURISchemeRequest* request, CommandReply reply) {
  // Looked up again because the reply arrives on a later turn of the main loop, when the window
  // may be gone. Without a window there is nowhere to hold a large reply, so it is sent whole.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  AppWindow* window = view ? app.window_for_view(view) : nullptr;
  if (auto* json = std::get_if<JsonReply>(&reply)) {
    if (window && json->text.size() >= ReplyPieces::kLargeJsonReply) {
      const auto* text = reinterpret_cast<const std::uint8_t*>(json->text.data());
      return finish_request(request, 200, "application/octet-stream",
                            window->pieces.hold(ByteBuffer({text, json->text.size()})));
    }
    finish_request(request, 200, "application/json", std::move(json->text));
  } else if (auto* bytes = std::get_if<BytesReply>(&reply)) {
    if (window && bytes->bytes.size() >= ReplyPieces::kLargeReply)
      return finish_request(request, 200, "application/octet-stream",
                            window->pieces.hold(std::move(bytes->bytes)));
    finish_request(request, 200, "application/octet-stream", std::move(bytes->bytes));
  } else if (auto& error = std::get<ErrorReply>(reply); error.question) {
    // 409: the page asks the user (the body is the question, its "message" the display text).
    finish_request(request, 409, "application/json", std::move(*error.question));
  } else {
    finish_request(request, 400, "text/plain; charset=utf-8", std::move(error.text));
  }
}

// A reply function that may be called from any thread, once; the request is finished on the main thread.
ReplyFn responder(Application& app, WebKitURISchemeRequest* request, std::string name) {
  // A command may answer long after on_request has returned, so the request is kept alive by a
  // reference that copies of the reply function share.
  auto owned = std::shared_ptr<WebKitURISchemeRequest>(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                                                       [](WebKitURISchemeRequest* r) { g_object_unref(r); });
  // Held by pointer so that copies of the reply function share one flag. exchange returns the old
  // value: the first call sees false and goes on, a second one, even at the same moment on another
  // thread, sees true and is ignored.
  auto used = std::make_shared<std::atomic<bool>>(false);
  return [&app, owned, used, name = std::move(name)](CommandReply reply) {
    if (used->exchange(true)) return;
    bridge_trace("answered", name);
    static GtkMainThread main_thread;
    // Posted even from the main thread, so a command that answers at once is still finished on a
    // later turn. The reply sits in a shared_ptr because std::function needs a copyable callable.
    main_thread.post([&app, owned, name, reply = std::make_shared<CommandReply>(std::move(reply))]() mutable {
      bridge_trace("main loop takes the reply", name);
      finish_reply(app, owned.get(), std::move(*reply));
      bridge_trace("reply handed to the page", name);
    });
  };
}

// No body gives an empty string; nullopt means that reading failed or the body exceeded kMaxBody.
// The reads are synchronous, so the calling thread waits for the whole body.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  std::string body;
  if (!stream) return body;
  char buffer[64 * 1024];
  bool ok = true;
  for (;;) {
    const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    // The negative test comes first, since -1 cast to size_t would be huge. The sum is checked
    // before the append, so body never grows past the limit; exactly kMaxBody bytes still pass.
    if (n < 0 || body.size() + static_cast<std::size_t>(n) > kMaxBody) {
      ok = false;
      break;
    }
    if (n == 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  if (!ok) return std::nullopt;
  return body;
}

// Commands come only from a main-frame page of the scheme, shown in one of the application's windows; the
// label is the window's, whatever the page says.
AppWindow* calling_window(Application& app, WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  AppWindow* window = view ? app.window_for_view(view) : nullptr;
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  BridgeCaller caller{method ? method : "", window != nullptr};
  if (page) caller.page = page;
  if (origin) caller.origin = origin;
  if (referer) caller.referer = referer;
  return bridge_accepts(caller) ? window : nullptr;
}

// "/__piece/ID/INDEX": one piece of a large reply held by the calling window, its bytes shared, not copied.
void handle_piece(AppWindow& window, WebKitURISchemeRequest* request, std::string_view path) {
  std::uint64_t id = 0;
  std::size_t index = 0;
  const char* end = path.data() + path.size();
  // For unsigned types from_chars takes digits only, no sign or space, and reports overflow as an
  // error. "12/3" gives id 12 and index 3; "12", "12/" and "12/3x" leave piece empty and end in
  // the 404.
  auto [after_id, id_error] = std::from_chars(path.data(), end, id);
  std::optional<ReplyPiece> piece;
  if (id_error == std::errc() && after_id != end && *after_id == '/') {
    auto [after_index, index_error] = std::from_chars(after_id + 1, end, index);
    if (index_error == std::errc() && after_index == end) piece = window.pieces.take(id, index);
  }
  if (!piece) return finish_request(request, 404, "text/plain; charset=utf-8", "no such reply piece");
  // A shared pointer on the heap travels with the bytes, so the buffer lives until WebKit is done
  // with this piece, even if the window lets go of the reply earlier.
  auto* keep = new std::shared_ptr<const ByteBuffer>(std::move(piece->reply));
  GBytes* bytes = g_bytes_new_with_free_func(
      (*keep)->data() + piece->offset, piece->size,
      [](gpointer data) { delete static_cast<std::shared_ptr<const ByteBuffer>*>(data); }, keep);
  finish_with(request, 200, "application/octet-stream", bytes);
}

// The caller is checked before anything is read or run. on_request passes only paths with one of
// the three bridge prefixes, and the last branch relies on that: it cuts kEmit without testing for
// it.
void handle_bridge(Application& app, WebKitURISchemeRequest* request, std::string_view path) {
  AppWindow* window = calling_window(app, request);
  if (!window)
    return finish_request(request, 403, "text/plain; charset=utf-8",
                          "commands are accepted only from the application's own pages");
  if (path.starts_with(kPiece)) return handle_piece(*window, request, path.substr(kPiece.size()));
  auto body = read_body(request);
  if (!body)
    return finish_request(request, 400, "text/plain; charset=utf-8", "the request body could not be read");
  if (path.starts_with(kInvoke)) {
    const std::string name = qx::utf8_lossy(percent_decode(path.substr(kInvoke.size())));
    bridge_trace("asked", name);
    // The prefix is six characters long, so "shell:x" reaches handle_shell_call as "x", while the
    // responder keeps the full name for the trace.
    if (name.starts_with("shell:"))
      return handle_shell_call(app, *window, name.substr(6), *body, responder(app, request, name));
    return app.commands().invoke(window->label, name, *body, responder(app, request, name));
  }
  const std::string name = qx::utf8_lossy(percent_decode(path.substr(kEmit.size())));
  // An empty body counts as null. The final false turns exceptions off, so bad input comes back as
  // a discarded value.
  auto payload = nlohmann::json::parse(body->empty() ? std::string("null") : *body, nullptr, false);
  if (payload.is_discarded())
    return finish_request(request, 400, "text/plain; charset=utf-8", "the event payload is not JSON");
  // Relaying writes the payload out again, which recurses once per level.
  if (qx::json::nested_deeper_than(payload))
    return finish_request(request, 400, "text/plain; charset=utf-8",
                          "the event payload has " + qx::json::nesting_reason());
  app.emit_value(name, std::move(payload));
  finish_request(request, 200, "application/json", "null");
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<Application*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !std::string_view(uri).starts_with(kPagePrefix))
    return finish_request(request, 403, "text/plain; charset=utf-8", "only quarnetix://app/ is served");
  const std::string_view path = std::string_view(uri).substr(kPagePrefix.size() - 1);
  if (path.starts_with(kInvoke) || path.starts_with(kEmit) || path.starts_with(kPiece))
    return handle_bridge(app, request, path);
  auto response = serve_asset(embedded_assets(), path);
  finish_request(request, response.status, response.mime.c_str(), std::move(response.body));
}

// Letter case is ignored, so "HTTPS:" counts. The length test keeps the comparison inside the
// view; an empty address is not external.
bool is_external_url(std::string_view uri) {
  for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"})
    if (uri.size() >= scheme.size() && g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0)
      return true;
  return false;
}

// TRUE tells WebKit that the decision was made here, FALSE leaves it to the default handling.
// Responses must be ruled out first, because the cast below fits only navigation and new-window
// decisions.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view uri = target ? target : "";
  // The added slash ends the origin, so a longer host or port beginning with the same characters
  // does not match.
  const bool test_frame = !test_frame_origin.empty() && uri.starts_with(test_frame_origin + "/");
  // Only plain navigation is let through: a request for a new window is ignored below, even for an
  // application page.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (uri.starts_with(kPagePrefix) || test_frame)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A script cannot open the system browser without a user gesture. target is not null here, since
  // an empty uri is not external.
  if (is_external_url(uri) && webkit_navigation_action_is_user_gesture(action))
    launch_default_for_uri(target);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Gives WebDriver the application's own window, opened if necessary, instead of a blank view. The
// second lookup may still find none, and then null is returned.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto& app = *static_cast<Application*>(data);
  if (!app.window_by_label("connections")) app.show_connections_window();
  AppWindow* window = app.window_by_label("connections");
  return window ? window->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kProductName).c_str());
  webkit_application_info_set_version(info, 3, 0, 2);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

// The application goes in as a bare pointer without a destroy notify, so it must outlive its use
// by the context. Marking the scheme secure makes its pages a secure context.
void register_app_scheme(Application& app, WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, std::string(kScheme).c_str(), on_request, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
}

void attach_view_policies(Application&, WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

// Without the variable the test origin stays empty, and frames remain forbidden even under
// automation.
void enable_automation(Application& app, WebKitWebContext* context) {
  if (const char* origin = g_getenv("QX_TEST_FRAME_ORIGIN")) test_frame_origin = origin;
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &app);
}

}  // namespace qx::shell
