/*
 * Gates and dispatches the built-in plugin commands a page may call. is_plugin_command checks only
 * the shape of a command name. run_plugin_command then looks the name up in a static table and
 * checks the capability's window list and permissions. It either answers an error or runs the
 * matching handler on the context's window, clipboard or updater. Commands that are granted but
 * not implemented here, or whose plugin is disabled, are answered as not found, while unknown or
 * ungranted ones are refused by the ACL.
 */
#include "shell/plugins.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "shell/updater.h"
#include "support/text.h"

namespace shell {

namespace {

// Selects the branch of run_plugin_command's switch. Several table rows can share one value, as
// the four updater commands share Updater.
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

// One table row: the full command name as it arrives, the single permission string that grants it,
// and its handler.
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
    // Granted by the core default sets but without a handler in this shell: the page is told
    // they are not found, not that the capability refuses them.
    {"plugin:app|tauri_version", "core:app:default", Handler::None},
    {"plugin:app|identifier", "core:app:default", Handler::None},
    {"plugin:event|listen", "core:event:default", Handler::None},
    {"plugin:event|unlisten", "core:event:default", Handler::None},
    {"plugin:event|emit", "core:event:default", Handler::None},
    {"plugin:event|emit_to", "core:event:default", Handler::None},
    {"plugin:window|get_all_windows", "core:window:default", Handler::None},
    {"plugin:window|inner_size", "core:window:default", Handler::None},
    {"plugin:window|outer_size", "core:window:default", Handler::None},
    {"plugin:window|inner_position", "core:window:default", Handler::None},
    {"plugin:window|outer_position", "core:window:default", Handler::None},
    {"plugin:window|current_monitor", "core:window:default", Handler::None},
    {"plugin:window|primary_monitor", "core:window:default", Handler::None},
    {"plugin:window|available_monitors", "core:window:default", Handler::None},
    {"plugin:window|monitor_from_point", "core:window:default", Handler::None},
    {"plugin:window|cursor_position", "core:window:default", Handler::None},
    {"plugin:window|theme", "core:window:default", Handler::None},
    {"plugin:window|is_fullscreen", "core:window:default", Handler::None},
    {"plugin:window|is_decorated", "core:window:default", Handler::None},
    {"plugin:window|is_resizable", "core:window:default", Handler::None},
    {"plugin:window|is_maximizable", "core:window:default", Handler::None},
    {"plugin:window|is_minimizable", "core:window:default", Handler::None},
    {"plugin:window|is_closable", "core:window:default", Handler::None},
    {"plugin:window|is_enabled", "core:window:default", Handler::None},
    {"plugin:window|is_always_on_top", "core:window:default", Handler::None},
    {"plugin:webview|get_all_webviews", "core:webview:default", Handler::None},
    {"plugin:webview|webview_position", "core:webview:default", Handler::None},
    {"plugin:webview|webview_size", "core:webview:default", Handler::None},
    {"plugin:path|resolve_directory", "core:path:default", Handler::None},
    {"plugin:path|resolve", "core:path:default", Handler::None},
    {"plugin:path|normalize", "core:path:default", Handler::None},
    {"plugin:path|join", "core:path:default", Handler::None},
    {"plugin:path|dirname", "core:path:default", Handler::None},
    {"plugin:path|extname", "core:path:default", Handler::None},
    {"plugin:path|basename", "core:path:default", Handler::None},
    {"plugin:path|is_absolute", "core:path:default", Handler::None},
    {"plugin:image|new", "core:image:default", Handler::None},
    {"plugin:image|from_bytes", "core:image:default", Handler::None},
    {"plugin:image|from_path", "core:image:default", Handler::None},
    {"plugin:image|rgba", "core:image:default", Handler::None},
    {"plugin:image|size", "core:image:default", Handler::None},
    {"plugin:menu|new", "core:menu:default", Handler::None},
    {"plugin:menu|append", "core:menu:default", Handler::None},
    {"plugin:menu|prepend", "core:menu:default", Handler::None},
    {"plugin:menu|insert", "core:menu:default", Handler::None},
    {"plugin:menu|remove", "core:menu:default", Handler::None},
    {"plugin:menu|remove_at", "core:menu:default", Handler::None},
    {"plugin:menu|items", "core:menu:default", Handler::None},
    {"plugin:menu|get", "core:menu:default", Handler::None},
    {"plugin:menu|popup", "core:menu:default", Handler::None},
    {"plugin:menu|create_default", "core:menu:default", Handler::None},
    {"plugin:menu|set_as_app_menu", "core:menu:default", Handler::None},
    {"plugin:menu|set_as_window_menu", "core:menu:default", Handler::None},
    {"plugin:menu|text", "core:menu:default", Handler::None},
    {"plugin:menu|set_text", "core:menu:default", Handler::None},
    {"plugin:menu|is_enabled", "core:menu:default", Handler::None},
    {"plugin:menu|set_enabled", "core:menu:default", Handler::None},
    {"plugin:menu|set_accelerator", "core:menu:default", Handler::None},
    {"plugin:menu|is_checked", "core:menu:default", Handler::None},
    {"plugin:menu|set_checked", "core:menu:default", Handler::None},
    {"plugin:menu|set_icon", "core:menu:default", Handler::None},
    {"plugin:tray|new", "core:tray:default", Handler::None},
    {"plugin:tray|get_by_id", "core:tray:default", Handler::None},
    {"plugin:tray|remove_by_id", "core:tray:default", Handler::None},
    {"plugin:tray|set_icon", "core:tray:default", Handler::None},
    {"plugin:tray|set_menu", "core:tray:default", Handler::None},
    {"plugin:tray|set_tooltip", "core:tray:default", Handler::None},
    {"plugin:tray|set_title", "core:tray:default", Handler::None},
    {"plugin:tray|set_visible", "core:tray:default", Handler::None},
    {"plugin:tray|set_temp_dir_path", "core:tray:default", Handler::None},
    {"plugin:tray|set_icon_as_template", "core:tray:default", Handler::None},
    {"plugin:tray|set_show_menu_on_left_click", "core:tray:default", Handler::None},
};

// Linear scan of the table that compares full names exactly. The returned pointer points into
// static storage and stays valid for the program's life, and null means the name is unknown.
const PluginCommand* find_command(std::string_view cmd) {
  for (const auto& c : kPluginCommands)
    if (c.name == cmd) return &c;
  return nullptr;
}

// Turns a GTK boolean into the JSON literal true or false.
std::string json_bool(bool b) { return b ? "true" : "false"; }

// Carries the reply across the asynchronous clipboard request. It is heap-allocated when the
// request is made and deleted in the callback.
struct ClipboardRequest {
  ReplyPtr reply;
};

void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer data) {
  auto* request = static_cast<ClipboardRequest*>(data);
  // A null text from GTK means an empty clipboard or contents that cannot be converted to text,
  // and it becomes the failure reply.
  if (text)
    request->reply->send(support::json_quote(support::lossy_utf8(text)));
  else
    request->reply->send(support::fail("The clipboard contents were not available in the requested format or the clipboard is empty."));
  // GTK invokes the callback once per request, so freeing here releases the request exactly once.
  delete request;
}

}  // namespace

// Checks only the form of a name, not whether the table knows it. After the prefix comes a
// non-empty plugin part of lowercase letters, digits and hyphens, then one bar. A non-empty
// command part of letters, digits and underscores follows the bar.
bool is_plugin_command(std::string_view cmd) {
  if (cmd.substr(0, kPluginPrefix.size()) != kPluginPrefix) return false;
  const std::string_view rest = cmd.substr(kPluginPrefix.size());
  // The first bar splits the name, and any later bar falls in the command part, where it is
  // rejected. Example: the rest "clipboard-manager|read_text" splits at 17 and passes, "|close"
  // fails with bar 0, and "window|" fails because the bar is last.
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return false;
  const auto is_lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  for (char c : rest.substr(0, bar))
    if (!is_lower_or_digit(c) && c != '-') return false;
  for (char c : rest.substr(bar + 1))
    if (!is_lower_or_digit(c) && !(c >= 'A' && c <= 'Z') && c != '_') return false;
  return true;
}

// Grants a command only when all three checks hold: the table knows it, the window's label appears
// exactly in the capability's window list, and the command's one permission appears exactly in the
// granted list. No wildcard or prefix matching is done. Example: with core:window:default granted,
// plugin:window|title is allowed but plugin:window|start_dragging is not, because it needs
// core:window:allow-start-dragging.
bool plugin_command_allowed(const app_config::Capability& capability, std::string_view window_label,
                            std::string_view cmd) {
  const PluginCommand* command = find_command(cmd);
  // Unknown names stop here, so they are reported as not allowed rather than not found.
  if (!command) return false;
  const auto& windows = capability.windows;
  if (std::find(windows.begin(), windows.end(), window_label) == windows.end()) return false;
  const auto& granted = capability.permissions;
  return std::find(granted.begin(), granted.end(), command->permission) != granted.end();
}

void run_plugin_command(const PluginContext& ctx, const std::string& cmd, const nlohmann::json& args, ReplyPtr reply) {
  // The ACL check comes first, so an ungranted command is refused even when this shell has no
  // handler for it.
  if (!plugin_command_allowed(ctx.config->capability, ctx.window_label, cmd)) {
    reply->send(support::fail(support::format("Command {} not allowed by ACL", {cmd})));
    return;
  }
  // The lookup cannot return null here, because plugin_command_allowed already required a table
  // entry.
  const Handler handler = find_command(cmd)->handler;
  // A granted command whose plugin is switched off in this context is answered exactly like an
  // unimplemented one.
  const bool plugin_missing = (handler == Handler::ClipboardReadText && !ctx.clipboard_enabled) ||
                              (handler == Handler::Updater && !ctx.updater);
  if (handler == Handler::None || plugin_missing) {
    reply->send(support::fail(support::format("Command {} not found", {cmd})));
    return;
  }
  GtkWindow* window = ctx.window;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // The state is read once before the switch. Without a realized GdkWindow it is empty, and the
  // window counts as not minimized.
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
      // A drag needs a press that is still held. The flag is cleared below, so one press starts at
      // most one move.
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
      // The reply is moved into the request, so nothing is answered here; on_clipboard_text sends
      // it later.
      gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_text,
                                 new ClipboardRequest{std::move(reply)});
      return;
    case Handler::ResourcesClose:
      // ResourcesClose is not part of the plugin-missing check, so the updater pointer handed on
      // may be null.
      close_resource(ctx.updater, args, std::move(reply));
      return;
    case Handler::Updater:
      // Strips everything up to the first bar, so plugin:updater|download_and_install reaches the
      // updater as download_and_install. The pointer is non-null here, because a null updater was
      // already answered as not found above.
      ctx.updater->run(std::string_view(cmd).substr(cmd.find('|') + 1), args, std::move(reply));
      return;
    // Already answered as not found above; this case is listed so the switch names every
    // enumerator.
    case Handler::None:
      return;
  }
}

}  // namespace shell
