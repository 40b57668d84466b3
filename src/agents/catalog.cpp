/*
 * Maps the four known agent ids to display names, CLI commands, config file locations, install
 * pages and runtime availability. normalize_agent_id and agent_name reject any other id. The
 * command, path, install page and availability lookups instead fall back to a default for unknown
 * ids. home_dir supplies the base of every config path.
 */
#include "agents/catalog.h"

#include <cstdlib>

#include "support/text.h"

namespace agents {

namespace {

constexpr std::string_view kUnsupportedAgent = "Unsupported agent: {}";

// Exact, case-sensitive comparison against the four ids.
bool is_known(std::string_view id) {
  return id == kCodexDesktop || id == kCodexCli || id == kClaudeDesktop || id == kClaudeCli;
}

}  // namespace

support::Result<std::string> normalize_agent_id(std::string_view id) {
  if (!is_known(id)) return support::fail(support::format(kUnsupportedAgent, {id}));
  return std::string(id);
}

std::string default_agent_id() { return std::string(kCodexDesktop); }

support::Result<std::string_view> agent_name(std::string_view id) {
  if (id == kCodexDesktop) return std::string_view("Codex");
  if (id == kCodexCli) return std::string_view("Codex CLI");
  if (id == kClaudeDesktop) return std::string_view("Claude");
  if (id == kClaudeCli) return std::string_view("Claude Code");
  return support::fail(support::format(kUnsupportedAgent, {id}));
}

std::optional<std::string_view> agent_cli_command(std::string_view id) {
  // Both Codex ids share the codex command; the Claude desktop id has none.
  if (id == kCodexCli || id == kCodexDesktop) return "codex";
  if (id == kClaudeCli) return "claude";
  return std::nullopt;
}

// Any id other than the two Claude ids, unknown ones included, gets "~/.codex/config.toml".
std::filesystem::path agent_config_path(std::string_view id) {
  const std::filesystem::path home = home_dir();
  if (id == kClaudeCli) return home / ".claude" / "settings.json";
  if (id == kClaudeDesktop)
    return home / "Library" / "Application Support" / "Claude-3p" / "configLibrary" /
           (std::string(kClaudeGatewayEntryId) + ".json");
  return home / ".codex" / "config.toml";
}

std::string_view agent_install_url(std::string_view id) {
  // Any id other than the two Claude ids gets the Codex page.
  if (id == kClaudeDesktop) return kClaudeDownloadPage;
  if (id == kClaudeCli) return kClaudeCodeSetupPage;
  return kCodexWebPage;
}

bool agent_runtime_available(std::string_view id, bool cli_installed, bool desktop_installed) {
  if (id == kCodexCli || id == kClaudeCli) return cli_installed;
  if (id == kCodexDesktop || id == kClaudeDesktop) return desktop_installed;
  // For an unknown id, either kind of installation counts.
  return cli_installed || desktop_installed;
}

std::filesystem::path home_dir() {
  // A HOME that is set but empty is still returned, as an empty path; "." is used only when
  // neither variable is set.
  if (const char* home = std::getenv("HOME")) return std::filesystem::path(home);
  if (const char* profile = std::getenv("USERPROFILE")) return std::filesystem::path(profile);
  return std::filesystem::path(".");
}

std::optional<std::string> path_to_string(std::optional<std::filesystem::path> path) {
  if (!path) return std::nullopt;
  // The native form of the path is converted with lossy_utf8.
  return support::lossy_utf8(path->native());
}

}  // namespace agents
