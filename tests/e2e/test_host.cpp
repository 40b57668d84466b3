// The product's shell for tests and benchmarks. "--automation" (what WebKitWebDriver passes) lets
// the driver take over the window; "--report-drawn SELECTOR" prints "drawn" once an element matching
// SELECTOR is in the page and a frame showing it has been drawn; "--updater-endpoint URL", "--updater-pubkey BASE64" and "--updater-target PATH"
// point the updater at a test manifest, a test key and a file to install over; "--bench-echo" adds a
// raw message-handler echo ("benchEcho", the bare window's echo of the benchmarks) to the window,
// so the bridge can be timed against it in the same page at the same moment. The product binary
// itself reads no arguments and allows none of this.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

#include "bench/echo_handler.h"
#include "lib/run.h"

namespace {

WebKitWebView* find_web_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) found = find_web_view(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

// Looks for the window's web view until it exists, then adds the echo to it.
gboolean add_echo(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  WebKitWebView* view = nullptr;
  for (GList* w = windows; w && !view; w = w->next) view = find_web_view(GTK_WIDGET(w->data));
  g_list_free(windows);
  if (!view) return G_SOURCE_CONTINUE;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(content, "script-message-with-reply-received::benchEcho", G_CALLBACK(bench_echo), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "benchEcho", nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  lib::HostOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.allow_automation = true;
    if (std::strcmp(argv[i], "--bench-echo") == 0) g_timeout_add(20, add_echo, nullptr);
    if (i + 1 < argc) {
      if (std::strcmp(argv[i], "--report-drawn") == 0) {
        options.drawn_selector = argv[++i];
        options.on_drawn = [] {
          std::puts("drawn");
          std::fflush(stdout);
        };
      } else if (std::strcmp(argv[i], "--updater-endpoint") == 0)
        options.updater.endpoint = argv[++i];
      else if (std::strcmp(argv[i], "--updater-pubkey") == 0)
        options.updater.pubkey = argv[++i];
      else if (std::strcmp(argv[i], "--updater-target") == 0)
        options.updater.target = argv[++i];
    }
  }
  lib::run_shell(options);
}
