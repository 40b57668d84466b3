/*
 * Dispatches page calls to rows of a command table and extracts their arguments. invoke finds the
 * row and checks plugin-form names against the window's capability. It then runs the body inline,
 * on the single serial lane, or on a new detached thread. The serial lane is one process-wide
 * queue under one mutex; its worker starts on the first post and exits when the queue is empty.
 * The args helpers read keys from the call's JSON object and turn each miss or type mismatch into
 * the invalid-args message text.
 */
#include "shell/router.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

#include "support/records.h"
#include "support/text.h"

namespace shell {

bool is_plugin_command(std::string_view cmd) {
  // substr clamps to the name's length, so a name shorter than the prefix simply fails the
  // comparison.
  if (cmd.substr(0, kPluginPrefix.size()) != kPluginPrefix) return false;
  const std::string_view rest = cmd.substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  // Both the area and the command must be non-empty, so "plugin:|x" and "plugin:a|" are refused.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return false;
  const auto is_lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  for (char c : rest.substr(0, bar))
    if (!is_lower_or_digit(c) && c != '-') return false;
  for (char c : rest.substr(bar + 1))
    if (!is_lower_or_digit(c) && !(c >= 'A' && c <= 'Z') && c != '_') return false;
  return true;
}

const Command* find_command(std::span<const Command> table, std::string_view name) {
  for (const Command& command : table)
    if (command.name == name) return &command;
  return nullptr;
}

namespace {

bool granted(const app_config::Capability& capability, std::string_view window_label, const Command* command) {
  // A row without a permission is never granted, and neither is an unknown name (null row).
  if (!command || command->permission.empty()) return false;
  const auto& windows = capability.windows;
  // Both tests are exact string matches: the window label must be listed, and so must the row's
  // permission.
  if (std::find(windows.begin(), windows.end(), window_label) == windows.end()) return false;
  const auto& permissions = capability.permissions;
  return std::find(permissions.begin(), permissions.end(), command->permission) != permissions.end();
}

// Whether the plugin that provides `cmd` is part of this build.
bool plugin_in_build(const CommandContext& ctx, std::string_view cmd) {
  // Only reached after is_plugin_command, so '|' exists; the area is the text between the prefix
  // and it, e.g. "plugin:updater|check" gives "updater".
  const std::string_view area = cmd.substr(kPluginPrefix.size(), cmd.find('|') - kPluginPrefix.size());
  if (area == "clipboard-manager") return ctx.clipboard_enabled;
  if (area == "updater") return ctx.updater.has_value();
  // An area with no build switch here counts as built.
  return true;
}

}  // namespace

bool plugin_command_allowed(const app_config::Capability& capability, std::string_view window_label,
                            std::string_view cmd) {
  // Looks the name up in the system's full table, not in any one router's table.
  return granted(capability, window_label, find_command(commands(), cmd));
}

bool Router::invoke(Call&& call, const CommandContext& ctx) const {
  const Command* command = find_command(table_, call.name);
  if (is_plugin_command(call.name)) {
    // This comes before the body check. An ungranted or unknown plugin name gets an explicit
    // refusal and counts as handled. A granted row without a body falls through to false, which
    // means not found.
    if (!granted(ctx.config->capability, ctx.window_label, command)) {
      call.reply->send(support::fail(support::format("Command {} not allowed by ACL", {call.name})));
      return true;
    }
    // command is non-null here because granted returned true.
    if (!command->body || !plugin_in_build(ctx, call.name)) return false;
  } else if (!command || !command->permission.empty() || !command->body) {
    return false;
  }
  if (command->mode == RunMode::Inline) {
    command->body(call, ctx);
  } else if (command->mode == RunMode::SerialTask) {
    // The body pointer, a copy of the context and the moved call are captured, so the task owns
    // them after invoke returns. The inline branch uses the call in place.
    post_serial_task([body = command->body, ctx, call = std::move(call)]() { body(call, ctx); });
  } else {
    spawn_task([body = command->body, ctx, call = std::move(call)]() { body(call, ctx); });
  }
  return true;
}

// Nothing joins the thread, so the work must own everything it touches.
void spawn_task(std::function<void()> work) { std::thread(std::move(work)).detach(); }

namespace {

// The serial tasks waiting, and whether a worker is running them; the worker ends when none is left.
struct SerialLane {
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  bool running = false;
};

SerialLane& serial_lane() {
  // Never destroyed: a worker may still run it while the process ends.
  static auto* lane = new SerialLane;
  return *lane;
}

// Takes one task at a time under the lock and runs it with the lock released, so posts made during
// a task do not wait for it.
void run_serial_tasks() {
  SerialLane& lane = serial_lane();
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(lane.mutex);
      if (lane.queue.empty()) {
        // running is cleared under the same lock as the empty check, so the next post sees false
        // and starts a new worker; no queued task is left without one.
        lane.running = false;
        return;
      }
      work = std::move(lane.queue.front());
      lane.queue.pop_front();
    }
    work();
  }
}

}  // namespace

void post_serial_task(std::function<void()> work) {
  SerialLane& lane = serial_lane();
  std::lock_guard lock(lane.mutex);
  lane.queue.push_back(std::move(work));
  // At most one worker exists; a running one will reach this task in posting order.
  if (lane.running) return;
  lane.running = true;
  // The worker is started while the lock is held, so it waits on the mutex until this post
  // returns.
  std::thread(run_serial_tasks).detach();
}

namespace args {

using support::fail;
using support::Result;

std::string invalid_args(std::string_view key, std::string_view command, std::string_view problem) {
  return support::format("invalid args `{}` for command `{}`: {}", {key, command, problem});
}

namespace {

// The value under `key`, or the failure for a missing key or a bytes payload.
Result<const nlohmann::json*> lookup(const Call& call, std::string_view key, bool null_is_missing) {
  // A bytes payload has no keys, so every lookup on it fails.
  if (call.bytes_payload)
    return fail(invalid_args(
        key, call.name,
        support::format("command {} expected a value for key {} but the IPC call used a bytes payload", {call.name, key})));
  // Args that are not an object (an array or a scalar) are treated as having no keys.
  const auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
  if (it == call.args.end() || (null_is_missing && it->is_null()))
    return fail(invalid_args(key, call.name, support::format("command {} missing required key {}", {call.name, key})));
  return &*it;
}

}  // namespace

Result<std::string> text(const Call& call, std::string_view key) {
  auto v = lookup(call, key, false);
  if (!v) return fail(v.error());
  if (!(*v)->is_string())
    return fail(
        invalid_args(key, call.name, support::invalid_type(support::describe_value(**v), support::kExpectedString)));
  return (*v)->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const Call& call, std::string_view key) {
  // An absent or null key means none. With a bytes payload this shortcut is skipped, so text
  // reports the bytes-payload failure.
  if (!call.bytes_payload && (!call.args.contains(key) || call.args.at(key).is_null()))
    return std::optional<std::string>();
  auto v = text(call, key);
  if (!v) return fail(v.error());
  return std::optional<std::string>(std::move(v).value());
}

Result<std::optional<std::uint64_t>> optional_unsigned(const Call& call, std::string_view key) {
  if (!call.bytes_payload && (!call.args.contains(key) || call.args.at(key).is_null()))
    return std::optional<std::uint64_t>();
  auto v = lookup(call, key, true);
  if (!v) return fail(v.error());
  const nlohmann::json& j = **v;
  // A negative integer gives "invalid value", e.g. -1 gives "invalid value: …, expected u64";
  // floats, strings and other kinds give "invalid type".
  if (j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0))
    return std::optional<std::uint64_t>(j.get<std::uint64_t>());
  const char* kind = j.is_number_integer() ? "invalid value" : "invalid type";
  return fail(
      invalid_args(key, call.name, support::format("{}: {}, expected u64", {kind, support::describe_value(j)})));
}

Result<nlohmann::json> value(const Call& call, std::string_view key) {
  auto v = lookup(call, key, false);
  if (!v) return fail(v.error());
  return **v;
}

// The pointer points into call.args, so it is valid only while the call lives and its args are
// unchanged.
Result<const nlohmann::json*> record(const Call& call, std::string_view key) { return lookup(call, key, false); }

}  // namespace args

}  // namespace shell
