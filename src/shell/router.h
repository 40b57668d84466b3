#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_config/config.h"
#include "shell/reply.h"
#include "shell/updater.h"
#include "support/result.h"

typedef struct _GtkWindow GtkWindow;

namespace shell {

// One call of a system command as the bridge hands it over.
struct Call {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  bool bytes_payload = false;  // the page sent raw bytes instead of an argument object
  ReplyPtr reply;
};

// Inline commands run inside the call on the main loop; tasks run off it, side by side. Serial tasks
// run off it too, but one at a time, in the order the page posted them: the commands that change the
// agents' configuration files, so a disconnect never overtakes the connect before it and two connects
// never take each other's writing for the user's file.
enum class RunMode { Inline, Task, SerialTask };

// The last mouse press on the web view: a window drag starts from it.
struct PointerPress {
  bool held = false;
  unsigned button = 0;
  int x_root = 0, y_root = 0;
  std::uint32_t time = 0;
};

// What a command body may reach besides its call. A task gets its own copy; the updater is a
// shared handle, so it lives as long as its last call.
struct CommandContext {
  const app_config::AppConfig* config = nullptr;
  GtkWindow* window = nullptr;
  std::string window_label;
  PointerPress* press = nullptr;
  bool clipboard_enabled = false;
  std::optional<Updater> updater;  // absent when the updater plugin is not part of this build
  std::function<void()> request_restart;
};

// A command body answers its call through `call.reply`, at once or later.
using CommandBody = void (*)(const Call&, const CommandContext&);

// One row of the command table. The shell's own commands ("plugin:<area>|<command>") carry the
// permission that grants them; the others carry none. A row without a body is granted but not
// provided by this shell: the page is told it is not found, not that the capability refuses it.
struct Command {
  std::string_view name;
  RunMode mode;
  std::string_view permission;
  CommandBody body;
};

// The body of a row whose function gives the answer, with or without the context.
template <auto Body>
void answer(const Call& call, const CommandContext& ctx) {
  if constexpr (std::is_invocable_v<decltype(Body), const Call&>)
    call.reply->send(Body(call));
  else
    call.reply->send(Body(call, ctx));
}

// The shell's own commands' prefix.
inline constexpr std::string_view kPluginPrefix = "plugin:";

// Whether `cmd` has the form of a plugin command: "plugin:", an area of lower-case letters, digits
// and hyphens, "|", and a command of letters, digits and underscores. Any other name is no
// command the capability speaks of, so it is simply not found.
bool is_plugin_command(std::string_view cmd);

// The row named `name`, or null.
const Command* find_command(std::span<const Command> table, std::string_view name);

// Whether the capability grants the plugin command `cmd` of the system's table to the window
// `window_label`.
bool plugin_command_allowed(const app_config::Capability& capability, std::string_view window_label,
                            std::string_view cmd);

// The one dispatch path. A plugin command the capability does not grant is refused; the others
// run their row's body, inline bodies inside the call and the others as tasks off the main loop.
// Gives false (and leaves the call unanswered) when no row provides the name.
class Router {
public:
  explicit Router(std::span<const Command> table) : table_(table) {}
  bool invoke(Call&& call, const CommandContext& ctx = {}) const;

private:
  std::span<const Command> table_;
};

// Every command of the system.
std::span<const Command> commands();

// Runs `work` on a new worker thread; it owns everything it captures.
void spawn_task(std::function<void()> work);
// Runs `work` on a worker thread after every serial task posted before it has ended.
void post_serial_task(std::function<void()> work);

// Argument extraction. Failures are the shell's invalid-args message.
namespace args {
support::Result<std::string> text(const Call& call, std::string_view key);
support::Result<std::optional<std::string>> optional_text(const Call& call, std::string_view key);
support::Result<std::optional<std::uint64_t>> optional_unsigned(const Call& call, std::string_view key);
// Any JSON value, null included; the key must be present.
support::Result<nlohmann::json> value(const Call& call, std::string_view key);
// The raw JSON value of a record argument, for the record's own decoder.
support::Result<const nlohmann::json*> record(const Call& call, std::string_view key);
std::string invalid_args(std::string_view key, std::string_view command, std::string_view problem);
}  // namespace args

}  // namespace shell
