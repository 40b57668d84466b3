/*
 * Relaunches an accepted agent with macOS commands, each run under a time limit. relaunch_agent
 * normalizes the id. The two command-line ids run an AppleScript that opens a Terminal window. The
 * desktop ids go through relaunch_desktop_app, which quits the app by name, sleeps one second and
 * opens it again.
 */
#include "agents/relaunch.h"

#include <string>

#include "agents/catalog.h"
#include "support/process.h"
#include "support/text.h"

namespace agents {

namespace {

// The empty do script makes Terminal open a new window rather than only come to the front.
constexpr std::string_view kTerminalScript =
    "tell application \"Terminal\"\n"
    "activate\n"
    "do script \"\"\n"
    "end tell";
constexpr std::string_view kQuitScript = "tell application {} to quit";
constexpr std::uint64_t kScriptLimitMs = 5000;
// Leaves a second of margin over the one-second sleep.
constexpr std::uint64_t kWaitLimitMs = 2000;
constexpr std::uint64_t kOpenLimitMs = 5000;

support::Status as_status(const support::Result<std::string>& ran) {
  if (!ran) return support::fail(ran.error());
  return support::ok_status();
}

// Quit and wait may fail (the app was not running, the wait timed out): only opening the app again
// decides the outcome.
support::Status relaunch_desktop_app(std::string_view app_name) {
  // The double quotes make the name an AppleScript string literal for the tell block.
  const std::string quoted_name = support::format("\"{}\"", {app_name});
  (void)support::run_with_timeout("osascript", {"-e", support::format(kQuitScript, {quoted_name})}, kScriptLimitMs);
  (void)support::run_with_timeout("/bin/sh", {"-lc", "sleep 1"}, kWaitLimitMs);
  return as_status(support::run_with_timeout("open", {"-a", std::string(app_name)}, kOpenLimitMs));
}

}  // namespace

support::Status relaunch_agent(std::string_view id) {
  auto accepted = normalize_agent_id(id);
  if (!accepted) return support::fail(accepted.error());
  if (*accepted == kCodexCli || *accepted == kClaudeCli)
    return as_status(support::run_with_timeout("osascript", {"-e", std::string(kTerminalScript)}, kScriptLimitMs));
  if (*accepted == kCodexDesktop) return relaunch_codex_app();
  return relaunch_desktop_app(kClaudeAppName);
}

support::Status relaunch_codex_app() { return relaunch_desktop_app(kCodexAppName); }

support::Status relaunch_codex() { return relaunch_codex_app(); }

}  // namespace agents
