/*
 * Lists every command the page may call as one compile-time table and hands it out through
 * `commands()`. Each row pairs the name the page posts with a run mode (Inline, Task or
 * SerialTask), the permission that must grant it (empty for the application's own commands) and a
 * body. Most bodies are `answer<fn>` around a function from one of the area headers included
 * above, and `clipboard_read_text` is given as it stands. The posted name need not match the
 * function's name: `install_codex_config` runs `install_agent_config`. Rows with a null body name
 * commands that a capability grants but that have no body here. Being constexpr, the table is
 * fixed when the program is built and never changes while it runs.
 */
#include "shell/router.h"

#include "shell/commands_account.h"
#include "shell/commands_agent_config.h"
#include "shell/commands_agent_detection.h"
#include "shell/commands_app.h"
#include "shell/commands_session.h"
#include "shell/commands_updater.h"
#include "shell/commands_window.h"

namespace shell {

namespace {

// Every command the page may call: {name, run mode, permission, body}. Each body lives in the
// commands_<area>.cpp its header names.
constexpr Command kCommands[] = {
    // commands_app.cpp
    {"restart_app", RunMode::Inline, "", answer<restart_app>},
    {"open_external_url", RunMode::Task, "", answer<open_external_url>},
    // commands_session.cpp
    {"load_login_session", RunMode::Inline, "", answer<load_login_session>},
    {"save_login_session", RunMode::Inline, "", answer<save_login_session>},
    {"clear_login_session", RunMode::Inline, "", answer<clear_login_session>},
    {"send_verification_code", RunMode::Task, "", answer<send_verification_code>},
    {"login_with_kavuro", RunMode::Task, "", answer<login_with_kavuro>},
    {"login_with_verification_code", RunMode::Task, "", answer<login_with_verification_code>},
    // commands_account.cpp
    {"open_site_page", RunMode::Task, "", answer<open_site_page>},
    {"get_user_profile", RunMode::Task, "", answer<get_user_profile>},
    {"get_wallet_balance", RunMode::Task, "", answer<get_wallet_balance>},
    {"get_model_discounts", RunMode::Task, "", answer<get_model_discounts>},
    {"track_telemetry_event", RunMode::Task, "", answer<track_telemetry_event>},
    // commands_agent_config.cpp
    {"install_codex_config", RunMode::SerialTask, "", answer<install_agent_config>},
    {"restore_agent_config", RunMode::SerialTask, "", answer<restore_agent_config>},
    {"restore_native_config", RunMode::SerialTask, "", answer<restore_native_config>},
    {"smoke_test", RunMode::Task, "", answer<smoke_test>},
    // commands_agent_detection.cpp
    {"detect_codex", RunMode::Task, "", answer<detect_codex>},
    {"detect_agent", RunMode::Task, "", answer<detect_agent>},
    {"relaunch_codex", RunMode::Task, "", answer<relaunch_codex>},
    {"relaunch_agent", RunMode::Task, "", answer<relaunch_agent>},
    {"open_codex_install", RunMode::Task, "", answer<open_codex_install>},
    {"open_agent_install", RunMode::Task, "", answer<open_agent_install>},
    {"detect_agent_env_conflicts", RunMode::Inline, "", answer<detect_agent_env_conflicts>},
    // The shell's own commands, as far as the capability grants them (commands_window.cpp,
    // commands_updater.cpp).
    {"plugin:app|name", RunMode::Inline, "core:app:default", answer<app_name>},
    {"plugin:app|version", RunMode::Inline, "core:app:default", answer<app_version>},
    {"plugin:window|title", RunMode::Inline, "core:window:default", answer<window_title>},
    {"plugin:window|is_visible", RunMode::Inline, "core:window:default", answer<window_is_visible>},
    {"plugin:window|is_focused", RunMode::Inline, "core:window:default", answer<window_is_focused>},
    {"plugin:window|is_maximized", RunMode::Inline, "core:window:default", answer<window_is_maximized>},
    {"plugin:window|is_minimized", RunMode::Inline, "core:window:default", answer<window_is_minimized>},
    {"plugin:window|scale_factor", RunMode::Inline, "core:window:default", answer<window_scale_factor>},
    {"plugin:window|start_dragging", RunMode::Inline, "core:window:allow-start-dragging", answer<window_start_dragging>},
    {"plugin:window|set_title", RunMode::Inline, "core:window:allow-set-title", nullptr},
    {"plugin:clipboard-manager|read_text", RunMode::Inline, "clipboard-manager:allow-read-text", clipboard_read_text},
    {"plugin:clipboard-manager|write_text", RunMode::Inline, "clipboard-manager:allow-write-text", nullptr},
    {"plugin:clipboard-manager|read_image", RunMode::Inline, "clipboard-manager:allow-read-image", nullptr},
    {"plugin:resources|close", RunMode::Inline, "core:resources:default", answer<resources_close>},
    {"plugin:updater|check", RunMode::Task, "updater:default", answer<updater_check>},
    {"plugin:updater|download", RunMode::Task, "updater:default", answer<updater_download>},
    {"plugin:updater|install", RunMode::Task, "updater:default", answer<updater_install>},
    {"plugin:updater|download_and_install", RunMode::Task, "updater:default", answer<updater_download_and_install>},
    // Granted by the core default sets but without a body in this shell.
    {"plugin:app|tauri_version", RunMode::Inline, "core:app:default", nullptr},
    {"plugin:app|identifier", RunMode::Inline, "core:app:default", nullptr},
    {"plugin:event|listen", RunMode::Inline, "core:event:default", nullptr},
    {"plugin:event|unlisten", RunMode::Inline, "core:event:default", nullptr},
    {"plugin:event|emit", RunMode::Inline, "core:event:default", nullptr},
    {"plugin:event|emit_to", RunMode::Inline, "core:event:default", nullptr},
    {"plugin:window|get_all_windows", RunMode::Inline, "core:window:default", nullptr},
    {"plugin:window|inner_size", RunMode::Inline, "core:window:default", nullptr},
    {"plugin:window|outer_size", RunMode::Inline, "core:window:default", nullptr},
    {"plugin:window|inner_position", RunMode::Inline, "core:window:default", nullptr},
    {"plugin:window|outer_position", RunMode::Inline, "core:window:default", nullptr},
    {"plugin:window|current_monitor", RunMode::Inline, "core:window:default", nullptr},
    {"plugin:window|primary_monitor", RunMode::Inline, "core:window:default", nullptr},
    {"plugin:window|available_monitors", RunMode::Inline, "core:window:default", nullptr},
    {"plugin:window|monitor_from_point", RunMode::Inline, "core:window:default", nullptr},
    {"plugin:window|cursor_position", RunMode::Inline, "core:window:default", nullptr},
    {"plugin:window|theme", RunMode::Inline, "core:window:default", nullptr},
    {"plugin:window|is_fullscreen", RunMode::Inline, "core:window:default", nullptr},
    {"plugin:window|is_decorated", RunMode::Inline, "core:window:default", nullptr},
    {"plugin:window|is_resizable", RunMode::Inline, "core:window:default", nullptr},
    {"plugin:window|is_maximizable", RunMode::Inline, "core:window:default", nullptr},
    {"plugin:window|is_minimizable", RunMode::Inline, "core:window:default", nullptr},
    {"plugin:window|is_closable", RunMode::Inline, "core:window:default", nullptr},
    {"plugin:window|is_enabled", RunMode::Inline, "core:window:default", nullptr},
    {"plugin:window|is_always_on_top", RunMode::Inline, "core:window:default", nullptr},
    {"plugin:webview|get_all_webviews", RunMode::Inline, "core:webview:default", nullptr},
    {"plugin:webview|webview_position", RunMode::Inline, "core:webview:default", nullptr},
    {"plugin:webview|webview_size", RunMode::Inline, "core:webview:default", nullptr},
    {"plugin:path|resolve_directory", RunMode::Inline, "core:path:default", nullptr},
    {"plugin:path|resolve", RunMode::Inline, "core:path:default", nullptr},
    {"plugin:path|normalize", RunMode::Inline, "core:path:default", nullptr},
    {"plugin:path|join", RunMode::Inline, "core:path:default", nullptr},
    {"plugin:path|dirname", RunMode::Inline, "core:path:default", nullptr},
    {"plugin:path|extname", RunMode::Inline, "core:path:default", nullptr},
    {"plugin:path|basename", RunMode::Inline, "core:path:default", nullptr},
    {"plugin:path|is_absolute", RunMode::Inline, "core:path:default", nullptr},
    {"plugin:image|new", RunMode::Inline, "core:image:default", nullptr},
    {"plugin:image|from_bytes", RunMode::Inline, "core:image:default", nullptr},
    {"plugin:image|from_path", RunMode::Inline, "core:image:default", nullptr},
    {"plugin:image|rgba", RunMode::Inline, "core:image:default", nullptr},
    {"plugin:image|size", RunMode::Inline, "core:image:default", nullptr},
    {"plugin:menu|new", RunMode::Inline, "core:menu:default", nullptr},
    {"plugin:menu|append", RunMode::Inline, "core:menu:default", nullptr},
    {"plugin:menu|prepend", RunMode::Inline, "core:menu:default", nullptr},
    {"plugin:menu|insert", RunMode::Inline, "core:menu:default", nullptr},
    {"plugin:menu|remove", RunMode::Inline, "core:menu:default", nullptr},
    {"plugin:menu|remove_at", RunMode::Inline, "core:menu:default", nullptr},
    {"plugin:menu|items", RunMode::Inline, "core:menu:default", nullptr},
    {"plugin:menu|get", RunMode::Inline, "core:menu:default", nullptr},
    {"plugin:menu|popup", RunMode::Inline, "core:menu:default", nullptr},
    {"plugin:menu|create_default", RunMode::Inline, "core:menu:default", nullptr},
    {"plugin:menu|set_as_app_menu", RunMode::Inline, "core:menu:default", nullptr},
    {"plugin:menu|set_as_window_menu", RunMode::Inline, "core:menu:default", nullptr},
    {"plugin:menu|text", RunMode::Inline, "core:menu:default", nullptr},
    {"plugin:menu|set_text", RunMode::Inline, "core:menu:default", nullptr},
    {"plugin:menu|is_enabled", RunMode::Inline, "core:menu:default", nullptr},
    {"plugin:menu|set_enabled", RunMode::Inline, "core:menu:default", nullptr},
    {"plugin:menu|set_accelerator", RunMode::Inline, "core:menu:default", nullptr},
    {"plugin:menu|is_checked", RunMode::Inline, "core:menu:default", nullptr},
    {"plugin:menu|set_checked", RunMode::Inline, "core:menu:default", nullptr},
    {"plugin:menu|set_icon", RunMode::Inline, "core:menu:default", nullptr},
    {"plugin:tray|new", RunMode::Inline, "core:tray:default", nullptr},
    {"plugin:tray|get_by_id", RunMode::Inline, "core:tray:default", nullptr},
    {"plugin:tray|remove_by_id", RunMode::Inline, "core:tray:default", nullptr},
    {"plugin:tray|set_icon", RunMode::Inline, "core:tray:default", nullptr},
    {"plugin:tray|set_menu", RunMode::Inline, "core:tray:default", nullptr},
    {"plugin:tray|set_tooltip", RunMode::Inline, "core:tray:default", nullptr},
    {"plugin:tray|set_title", RunMode::Inline, "core:tray:default", nullptr},
    {"plugin:tray|set_visible", RunMode::Inline, "core:tray:default", nullptr},
    {"plugin:tray|set_temp_dir_path", RunMode::Inline, "core:tray:default", nullptr},
    {"plugin:tray|set_icon_as_template", RunMode::Inline, "core:tray:default", nullptr},
    {"plugin:tray|set_show_menu_on_left_click", RunMode::Inline, "core:tray:default", nullptr},
};

}  // namespace

// The array has static storage, so the span stays valid for the whole run and no row is copied.
// The span's length is taken from the array, so a row added to or removed from the table reaches
// every caller with no other change. Rows come out in the order they are written above.
std::span<const Command> commands() { return kCommands; }

}  // namespace shell
