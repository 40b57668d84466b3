/*
 * Sends install and restore requests to each agent's own writer or restorer once the agent id has
 * been normalized. On install every agent refuses the WSL target: the Codex desktop app with its
 * own message, the others with a message naming the agent. The Claude agents get an API origin
 * derived from the site URL. Codex gets the whole options.
 */
#include "agents/configure.h"

#include "account/site_url.h"
#include "agents/catalog.h"
#include "agents/claude_code_config.h"
#include "agents/claude_desktop_config.h"
#include "agents/codex_config.h"
#include "support/text.h"

namespace agents {

using support::fail;
using support::Result;

namespace {

constexpr std::string_view kWslTarget = "wsl";
constexpr std::string_view kWslInstallRefused = "WSL install is only available on Windows.";
constexpr std::string_view kWslRestoreRefused = "WSL restore is only available on Windows.";
// Filled with the agent's display name.
constexpr std::string_view kWslWriteUnsupported = "{} 暂不支持写入 WSL 配置。";

}  // namespace

Result<InstallResult> install_agent_config(const InstallOptions& options) {
  auto id = normalize_agent_id(options.agentId);
  if (!id) return fail(id.error());
  const bool wsl = options.target == kWslTarget;

  if (*id == kCodexDesktop) {
    if (wsl) return fail(std::string(kWslInstallRefused));
    return install_codex_native_config(options);
  }
  if (wsl) {
    auto name = agent_name(*id);
    if (!name) return fail(name.error());
    return fail(support::format(kWslWriteUnsupported, {*name}));
  }

  auto origin = account::api_origin_from_site(options.siteUrl);
  if (!origin) return fail(origin.error());
  if (*id == kClaudeCli) return install_claude_code_config(*origin, options.apiKey, options.model);
  if (*id == kCodexCli) return install_codex_native_config(options);
  // normalize_agent_id admits only the four ids, so this is the Claude desktop app.
  return install_claude_desktop_config(*origin, options.apiKey, options.model);
}

Result<RestoreResult> restore_agent_config(std::string_view agent_id, const std::optional<std::string>& target) {
  auto id = normalize_agent_id(agent_id);
  if (!id) return fail(id.error());
  // The Codex CLI and the desktop app share restore_codex_config; only the desktop path looks at
  // the target.
  if (*id == kCodexCli) return restore_codex_config();
  if (*id == kClaudeCli) return restore_claude_code_config();
  if (*id == kCodexDesktop) {
    if (target && *target == kWslTarget) return fail(std::string(kWslRestoreRefused));
    return restore_codex_config();
  }
  return restore_claude_desktop_config();
}

Result<RestoreResult> restore_native_config() { return restore_codex_config(); }

}  // namespace agents
