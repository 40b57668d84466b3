#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace agents {

// The four local coding agents this app knows. Ids are compared byte for byte.
inline constexpr std::string_view kCodexDesktop = "codex-desktop";
inline constexpr std::string_view kCodexCli = "codex-cli";
inline constexpr std::string_view kClaudeDesktop = "claude-desktop";
inline constexpr std::string_view kClaudeCli = "claude-cli";

// Pages opened when an agent is missing.
inline constexpr std::string_view kCodexWebPage = "https://openai.com/codex";
inline constexpr std::string_view kClaudeDownloadPage = "https://claude.ai/download";
inline constexpr std::string_view kClaudeCodeSetupPage = "https://docs.anthropic.com/en/docs/claude-code/setup";

// Entry id of the gateway profile in Claude Desktop's configuration library.
inline constexpr std::string_view kClaudeGatewayEntryId = "00000000-0000-4000-8000-000000157210";

// Desktop apps: the bundle whose presence counts, and the name AppleScript and `open -a` know.
inline constexpr std::string_view kCodexAppBundle = "/Applications/Codex.app";
inline constexpr std::string_view kClaudeAppBundle = "/Applications/Claude.app";
inline constexpr std::string_view kCodexAppName = "Codex";
inline constexpr std::string_view kClaudeAppName = "Claude";

// A copy of `id` when it is one of the four ids; otherwise "Unsupported agent: {}" with `id` unchanged.
support::Result<std::string> normalize_agent_id(std::string_view id);

// "codex-desktop".
std::string default_agent_id();

// Display name ("Codex", "Codex CLI", "Claude", "Claude Code"); "Unsupported agent: {}" otherwise.
support::Result<std::string_view> agent_name(std::string_view id);

// Command-line program: "codex" for both Codex ids, "claude" for "claude-cli", none otherwise.
std::optional<std::string_view> agent_cli_command(std::string_view id);

// The file that tells whether the agent points at the service: ~/.claude/settings.json for
// "claude-cli", the gateway profile in Claude Desktop's configuration library for "claude-desktop",
// and ~/.codex/config.toml for everything else.
std::filesystem::path agent_config_path(std::string_view id);

// Install page: the Claude download page, the Claude Code setup page, else the Codex web page.
std::string_view agent_install_url(std::string_view id);

// CLI ids count the command-line flag, desktop ids the desktop flag, anything else either.
bool agent_runtime_available(std::string_view id, bool cli_installed, bool desktop_installed);

// HOME when set (even empty), else USERPROFILE when set, else ".". Never checks the directory.
std::filesystem::path home_dir();

// A path as text for the front end: lossy UTF-8 (each invalid byte becomes U+FFFD).
std::optional<std::string> path_to_string(std::optional<std::filesystem::path> path);

}  // namespace agents
