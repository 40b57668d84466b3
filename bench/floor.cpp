// The floor the benchmarks compare Belvo with: a bare GTK + WebKitGTK window of the same size that
// loads a blank page from a custom scheme.
//   belvo_bench_floor paint      prints "first-paint" when the page's first frame is drawn
//   belvo_bench_floor echo N     the page makes N calls to a raw message-handler echo and prints
//                                "echo <median ms> <p99 ms>"
//   belvo_bench_floor cover      a plain window over the whole screen, to hide the windows below it;
//                                prints "covering" once it is on screen
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "echo_handler.h"

namespace {

// Echo call count taken from the command line; zero means paint mode. page, echo_script and
// on_load all read it to choose between the two modes.
int echo_count = 0;

// Every requested path other than /echo.js gets this page; only in echo mode does it pull in
// /echo.js, so paint mode loads no script.
std::string page() {
  if (echo_count == 0) return "<!doctype html><html><head><title>floor</title></head><body></body></html>";
  return "<!doctype html><html><head><title>floor</title><script src=\"/echo.js\"></script></head><body></body></html>";
}

// Calls are timed in batches of 100, each awaited in turn, and every batch's mean per call is
// kept, so N is rounded up to whole batches: N = 250 runs three batches, 300 calls. The median and
// 99th-percentile batch means go out through the result handler.
std::string echo_script() {
  return "addEventListener('load', async () => {"
         "  const h = window.webkit.messageHandlers; const times = [];"
         "  for (let i = 0; i < " + std::to_string(echo_count) + "; i += 100) {"
         "    const t = performance.now();"
         "    for (let k = 0; k < 100; k++) JSON.parse(await h.echo.postMessage('\"0.1.4\"'));"
         "    times.push((performance.now() - t) / 100); }"
         "  times.sort((a, b) => a - b);"
         "  h.result.postMessage(times[Math.floor(times.length / 2)] + ' ' + times[Math.floor(times.length * 0.99)]);"
         "});";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const bool script = path == "/echo.js";
  // The body lives on the heap and is freed by the GBytes free function when the last reference to
  // the bytes drops, so it outlives this call while WebKit reads the stream.
  auto* body = new std::string(script ? echo_script() : page());
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                   script ? "text/javascript" : "text/html");
  // Only this function's own references are dropped here; the string itself goes when the bytes
  // are finally released.
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_result(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("echo %s\n", text);
  std::fflush(stdout);
  g_free(text);
  // _Exit ends the process at once, skipping atexit handlers and GTK teardown, so the echo run
  // stops as soon as its figures are flushed.
  std::_Exit(0);
}

// Fires on the next frame clock tick after it is added and removes itself, so the line is printed
// once.
gboolean on_tick(GtkWidget*, GdkFrameClock*, gpointer) {
  std::puts("first-paint");
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // The tick is installed only in paint mode and only once loading finishes, so first-paint marks
  // the first frame after the page loaded.
  if (event == WEBKIT_LOAD_FINISHED && echo_count == 0)
    gtk_widget_add_tick_callback(GTK_WIDGET(view), on_tick, nullptr, nullptr);
}

}  // namespace

gboolean on_cover_drawn(GtkWidget*, GdkFrameClock*, gpointer) {
  std::puts("covering");
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

// Places an undecorated window exactly over monitor 0's geometry; closing it quits the main loop.
int cover() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_move(GTK_WINDOW(window), screen.x, screen.y);
  gtk_window_set_default_size(GTK_WINDOW(window), screen.width, screen.height);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_add_tick_callback(window, on_cover_drawn, nullptr, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

int main(int argc, char** argv) {
  // cover needs no web view, so it returns before any WebKit setup.
  if (argc >= 2 && std::strcmp(argv[1], "cover") == 0) {
    gtk_init(nullptr, nullptr);
    return cover();
  }
  // A missing count, or one atoi cannot read (which yields 0), keeps the run in paint mode; the
  // word paint is never compared, so any other first argument behaves the same.
  if (argc >= 3 && std::strcmp(argv[1], "echo") == 0) echo_count = std::atoi(argv[2]);
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // echo answers each message with a value through bench_echo; result is a plain handler whose
  // single message ends the run.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "result");
  g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(bench_echo), nullptr);
  g_signal_connect(content, "script-message-received::result", G_CALLBACK(on_result), nullptr);
  // The web context and content manager are given at construction, so the view's pages use the
  // floor scheme and both handlers.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1080, 700);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // serve only compares the path with /echo.js, so index.html receives the page.
  webkit_web_view_load_uri(view, "floor://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
}
