#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_config/config.h"
#include "shell/reply.h"

typedef struct _GtkWindow GtkWindow;

namespace shell {

class Updater;

// The shell's own commands ("plugin:<area>|<command>"), which the page may call as far as the
// capability grants them. They never reach the command router.
inline constexpr std::string_view kPluginPrefix = "plugin:";

// Whether `cmd` has the form of a plugin command: "plugin:", an area of lower-case letters, digits
// and hyphens, "|", and a command of letters, digits and underscores. Any other name is no
// command the capability speaks of, so it is simply not found.
bool is_plugin_command(std::string_view cmd);

// Whether the capability grants `cmd` to the window `window_label`.
bool plugin_command_allowed(const app_config::Capability& capability, std::string_view window_label,
                            std::string_view cmd);

// The last mouse press on the web view: a window drag starts from it.
struct PointerPress {
  bool held = false;
  unsigned button = 0;
  int x_root = 0, y_root = 0;
  std::uint32_t time = 0;
};

struct PluginContext {
  const app_config::AppConfig* config = nullptr;
  GtkWindow* window = nullptr;
  std::string window_label;
  PointerPress* press = nullptr;
  bool clipboard_enabled = false;
  Updater* updater = nullptr;  // null when the updater plugin is not part of this build
};

// Checks the capability, runs the command and answers through `reply` (main thread).
// Commands that need the network or the disk answer later, from a thread of their own.
void run_plugin_command(const PluginContext& ctx, const std::string& cmd, const nlohmann::json& args, ReplyPtr reply);

}  // namespace shell
