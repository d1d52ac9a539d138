// The reference for the start-up benchmark: one GTK window with one web view that loads the same
// connections page from the same embedded table, with nothing else around it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "shell/app/bridge.h"
#include "shell/assets/serve.h"

namespace {

void answer(WebKitURISchemeRequest* request, int status, const std::string& mime, std::string body) {
  qx::shell::finish_request(request, status, mime.c_str(), std::move(body));
}

void on_request(WebKitURISchemeRequest* request, gpointer window) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.starts_with("/__invoke/")) {
    if (path == "/__invoke/shell%3Awindow_show") {
      gtk_widget_show(GTK_WIDGET(window));
      std::printf("shown connections %lld\n", static_cast<long long>(g_get_monotonic_time()));
      std::fflush(stdout);
    }
    return answer(request, 200, "application/json", "null");
  }
  auto response = qx::shell::serve_asset(qx::shell::embedded_assets(), path);
  qx::shell::finish_request(request, response.status, response.mime.c_str(), std::move(response.body));
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 660, 440);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "quarnetix", on_request, window, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "quarnetix://app/connections.html");
  gtk_main();
  return 0;
}
