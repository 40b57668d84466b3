#include "shell/plugins.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "shell/updater.h"
#include "support/text.h"

namespace shell {

namespace {

enum class Handler {
  AppName,
  AppVersion,
  WindowTitle,
  WindowIsVisible,
  WindowIsFocused,
  WindowIsMaximized,
  WindowIsMinimized,
  WindowScaleFactor,
  StartDragging,
  ClipboardReadText,
  ResourcesClose,
  Updater,
  None,  // granted by a permission, not provided by this shell build
};

struct PluginCommand {
  std::string_view name;
  std::string_view permission;
  Handler handler;
};

// Every plugin command the shell knows, with the permission that grants it.
constexpr PluginCommand kPluginCommands[] = {
    {"plugin:app|name", "core:app:default", Handler::AppName},
    {"plugin:app|version", "core:app:default", Handler::AppVersion},
    {"plugin:window|title", "core:window:default", Handler::WindowTitle},
    {"plugin:window|is_visible", "core:window:default", Handler::WindowIsVisible},
    {"plugin:window|is_focused", "core:window:default", Handler::WindowIsFocused},
    {"plugin:window|is_maximized", "core:window:default", Handler::WindowIsMaximized},
    {"plugin:window|is_minimized", "core:window:default", Handler::WindowIsMinimized},
    {"plugin:window|scale_factor", "core:window:default", Handler::WindowScaleFactor},
    {"plugin:window|start_dragging", "core:window:allow-start-dragging", Handler::StartDragging},
    {"plugin:window|set_title", "core:window:allow-set-title", Handler::None},
    {"plugin:clipboard-manager|read_text", "clipboard-manager:allow-read-text", Handler::ClipboardReadText},
    {"plugin:clipboard-manager|write_text", "clipboard-manager:allow-write-text", Handler::None},
    {"plugin:clipboard-manager|read_image", "clipboard-manager:allow-read-image", Handler::None},
    {"plugin:resources|close", "core:resources:default", Handler::ResourcesClose},
    {"plugin:updater|check", "updater:default", Handler::Updater},
    {"plugin:updater|download", "updater:default", Handler::Updater},
    {"plugin:updater|install", "updater:default", Handler::Updater},
    {"plugin:updater|download_and_install", "updater:default", Handler::Updater},
};

const PluginCommand* find_command(std::string_view cmd) {
  for (const auto& c : kPluginCommands)
    if (c.name == cmd) return &c;
  return nullptr;
}

std::string json_bool(bool b) { return b ? "true" : "false"; }

struct ClipboardRequest {
  ReplyPtr reply;
};

void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer data) {
  auto* request = static_cast<ClipboardRequest*>(data);
  if (text)
    request->reply->send(support::json_quote(support::lossy_utf8(text)));
  else
    request->reply->send(support::fail("The clipboard contents were not available in the requested format or the clipboard is empty."));
  delete request;
}

}  // namespace

bool is_plugin_command(std::string_view cmd) { return cmd.substr(0, kPluginPrefix.size()) == kPluginPrefix; }

bool plugin_command_allowed(const app_config::Capability& capability, std::string_view window_label,
                            std::string_view cmd) {
  const PluginCommand* command = find_command(cmd);
  if (!command) return false;
  const auto& windows = capability.windows;
  if (std::find(windows.begin(), windows.end(), window_label) == windows.end()) return false;
  const auto& granted = capability.permissions;
  return std::find(granted.begin(), granted.end(), command->permission) != granted.end();
}

void run_plugin_command(const PluginContext& ctx, const std::string& cmd, const nlohmann::json& args, ReplyPtr reply) {
  if (!plugin_command_allowed(ctx.config->capability, ctx.window_label, cmd)) {
    reply->send(support::fail(support::format("Command {} not allowed by ACL", {cmd})));
    return;
  }
  const Handler handler = find_command(cmd)->handler;
  const bool plugin_missing = (handler == Handler::ClipboardReadText && !ctx.clipboard_enabled) ||
                              (handler == Handler::Updater && !ctx.updater);
  if (handler == Handler::None || plugin_missing) {
    reply->send(support::fail(support::format("Command {} not found", {cmd})));
    return;
  }
  GtkWindow* window = ctx.window;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  switch (handler) {
    case Handler::AppName:
      reply->send(support::json_quote(ctx.config->product_name));
      return;
    case Handler::AppVersion:
      reply->send(support::json_quote(ctx.config->version));
      return;
    case Handler::WindowTitle: {
      const char* title = gtk_window_get_title(window);
      reply->send(support::json_quote(title ? title : ""));
      return;
    }
    case Handler::WindowIsVisible:
      reply->send(json_bool(gtk_widget_get_visible(GTK_WIDGET(window))));
      return;
    case Handler::WindowIsFocused:
      reply->send(json_bool(gtk_window_is_active(window)));
      return;
    case Handler::WindowIsMaximized:
      reply->send(json_bool(gtk_window_is_maximized(window)));
      return;
    case Handler::WindowIsMinimized:
      reply->send(json_bool((state & GDK_WINDOW_STATE_ICONIFIED) != 0));
      return;
    case Handler::WindowScaleFactor:
      reply->send(std::to_string(gtk_widget_get_scale_factor(GTK_WIDGET(window))));
      return;
    case Handler::StartDragging: {
      PointerPress* press = ctx.press;
      if (!press || !press->held) {
        reply->send(support::fail("Window dragging needs a pressed mouse button"));
        return;
      }
      // The window manager takes the pointer from here on; the web view never sees the release.
      press->held = false;
      gtk_window_begin_move_drag(window, static_cast<gint>(press->button), press->x_root, press->y_root, press->time);
      reply->send(std::string("null"));
      return;
    }
    case Handler::ClipboardReadText:
      gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_text,
                                 new ClipboardRequest{std::move(reply)});
      return;
    case Handler::ResourcesClose:
      close_resource(ctx.updater, args, std::move(reply));
      return;
    case Handler::Updater:
      ctx.updater->run(std::string_view(cmd).substr(cmd.find('|') + 1), args, std::move(reply));
      return;
    case Handler::None:
      return;
  }
}

}  // namespace shell
