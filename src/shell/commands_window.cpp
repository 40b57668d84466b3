/*
 * Answers the app, window and clipboard queries from the GTK state of the context's window,
 * encoding each answer as JSON text: a quoted string, true or false, or an integer. Dragging
 * consumes the recorded mouse press. The clipboard read answers asynchronously through a
 * heap-allocated request that carries the reply into GTK's callback.
 */
#include "shell/commands_window.h"

#include <gtk/gtk.h>

#include "support/text.h"

namespace shell {

namespace {

std::string json_bool(bool b) { return b ? "true" : "false"; }

// Keeps the reply alive while GTK fetches the clipboard; the callback deletes it.
struct ClipboardRequest {
  ReplyPtr reply;
};

void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer data) {
  auto* request = static_cast<ClipboardRequest*>(data);
  // GTK passes null text when the clipboard is empty or its contents cannot be converted to text,
  // and that case becomes the failure reply.
  if (text)
    request->reply->send(support::json_quote(support::lossy_utf8(text)));
  else
    request->reply->send(support::fail("The clipboard contents were not available in the requested format or the clipboard is empty."));
  // GTK invokes this callback once per request, so the request is freed here after the reply is
  // sent.
  delete request;
}

}  // namespace

Answer app_name(const Call&, const CommandContext& ctx) { return support::json_quote(ctx.config->product_name); }

Answer app_version(const Call&, const CommandContext& ctx) { return support::json_quote(ctx.config->version); }

Answer window_title(const Call&, const CommandContext& ctx) {
  const char* title = gtk_window_get_title(ctx.window);
  return support::json_quote(title ? title : "");
}

Answer window_is_visible(const Call&, const CommandContext& ctx) {
  return json_bool(gtk_widget_get_visible(GTK_WIDGET(ctx.window)));
}

Answer window_is_focused(const Call&, const CommandContext& ctx) { return json_bool(gtk_window_is_active(ctx.window)); }

Answer window_is_maximized(const Call&, const CommandContext& ctx) {
  return json_bool(gtk_window_is_maximized(ctx.window));
}

Answer window_is_minimized(const Call&, const CommandContext& ctx) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(ctx.window));
  // Before the widget is realized there is no GdkWindow. The state then counts as empty and the
  // window is reported as not minimized.
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  return json_bool((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
}

Answer window_scale_factor(const Call&, const CommandContext& ctx) {
  return std::to_string(gtk_widget_get_scale_factor(GTK_WIDGET(ctx.window)));
}

Answer window_start_dragging(const Call&, const CommandContext& ctx) {
  // Example: one press followed by two drag calls starts a single move. The second call fails
  // until a new press sets held again.
  PointerPress* press = ctx.press;
  if (!press || !press->held) return support::fail("Window dragging needs a pressed mouse button");
  // The window manager takes the pointer from here on; the web view never sees the release.
  press->held = false;
  gtk_window_begin_move_drag(ctx.window, static_cast<gint>(press->button), press->x_root, press->y_root, press->time);
  return std::string("null");
}

void clipboard_read_text(const Call& call, const CommandContext&) {
  gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_text,
                             new ClipboardRequest{call.reply});
}

}  // namespace shell
