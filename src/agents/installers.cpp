/*
 * Installs an accepted agent, or opens the page to install it from. open_agent_install normalizes
 * the id and picks one of three paths. The desktop Codex id checks its app bundle and otherwise
 * opens the macOS download. The Codex command-line id is probed on PATH and otherwise installed
 * with npm. Every other accepted id is detected natively and otherwise gets its install page
 * opened. Each path builds its answer with already_installed when nothing had to be done, or with
 * opened_for_user after the browser was opened.
 */
#include "agents/installers.h"

#include <vector>

#include "agents/command_detection.h"
#include "support/process.h"
#include "support/text.h"

namespace agents {

namespace {

// The message texts reach the user through CodexInstallResult::message and the others go into
// actions; support::format fills each {} slot in order.
constexpr std::string_view kCodexDesktopInstalled = "Codex Desktop 已安装。";
constexpr std::string_view kCodexDownloadOpened =
    "已在浏览器打开 Codex 官方 macOS 安装包下载。请下载并安装 Codex 后回到这里重试。";
constexpr std::string_view kOpenedCodexDownload = "Opened Codex macOS download: {}";
constexpr std::string_view kCodexCliInstalled = "Codex CLI 已安装。";
constexpr std::string_view kCodexCliInstalledByNpm = "Codex CLI 已通过 npm 安装。";
constexpr std::string_view kCodexFoundOnPath = "codex CLI found on PATH";
constexpr std::string_view kInstalledWithNpm = "Installed {} with npm registry {}";
constexpr std::string_view kFoundAfterInstall = "codex CLI found on PATH after npm install";
constexpr std::string_view kNotVisibleAfterInstall =
    "npm install completed, but codex was not visible on PATH in this session";
constexpr std::string_view kNpmMissing = "未检测到 npm。请先安装 Node.js/npm，或确认 npm 已加入系统 PATH 后重试。";
constexpr std::string_view kNpmInstallFailed = "通过 npm 安装 Codex CLI 失败: {}";
constexpr std::string_view kUnsupportedNpmShell = "Unsupported login shell for npm install: {}";
constexpr std::string_view kAgentInstalled = "{} 已安装。";
constexpr std::string_view kInstallPageOpened = "已在浏览器打开 {} 安装说明。安装完成后回到这里继续配置。";
constexpr std::string_view kOpenedInstallPage = "Opened {} install page: {}";

// An answer for an agent that is already present: requiresManualAction stays false and downloadUrl
// stays empty.
CodexInstallResult already_installed(std::string message, std::vector<std::string> actions) {
  CodexInstallResult result;
  result.installed = true;
  result.message = std::move(message);
  result.actions = std::move(actions);
  return result;
}

// An answer after the browser was opened: installed stays false, downloadUrl holds the opened URL
// and the single action records the opening.
CodexInstallResult opened_for_user(std::string message, std::string_view url, std::string action) {
  CodexInstallResult result;
  result.requiresManualAction = true;
  result.message = std::move(message);
  result.downloadUrl = std::string(url);
  result.actions.push_back(std::move(action));
  return result;
}

// Runs npm until one attempt succeeds: as this process would find it, then on the augmented PATH
// (so npm and the node it starts are both found there), then through the user's login shell. Only the
// last attempt's error is reported.
support::Status run_npm_install(std::uint64_t limit_ms) {
  // The first two attempts use these same arguments; the third runs npm_install_codex_cli_script,
  // which builds the same command as one shell line.
  const std::vector<std::string> args = {"install", "-g", std::string(kCodexNpmPackage), "--registry",
                                         std::string(kNpmRegistryMirrorUrl)};
  if (support::run_with_timeout("npm", args, limit_ms)) return support::ok_status();

  const std::string path = augmented_unix_path();
  // An empty augmented PATH skips the second attempt.
  if (!path.empty() && support::run_with_timeout_path("npm", args, path, limit_ms)) return support::ok_status();

  const std::string shell = user_login_shell();
  const auto flag = login_shell_flag(shell);
  // A shell with no known login flag ends here, before any third attempt, with a message that
  // names the shell.
  if (!flag) return support::fail(support::format(kUnsupportedNpmShell, {shell}));
  auto ran = support::run_with_timeout(shell, {std::string(*flag), npm_install_codex_cli_script()}, limit_ms);
  if (!ran) return support::fail(ran.error());
  return support::ok_status();
}

support::Result<CodexInstallResult> install_codex_cli(const InstallerOptions& options) {
  const ProbeLimits& probe = options.detection.probe;
  // When codex is already on PATH the answer comes without touching npm; a missing npm fails
  // before any install is attempted.
  if (command_probe("codex", probe))
    return already_installed(std::string(kCodexCliInstalled), {std::string(kCodexFoundOnPath)});
  if (!command_probe("npm", probe)) return support::fail(std::string(kNpmMissing));

  auto installed = run_npm_install(options.npm_attempt_ms);
  if (!installed) return support::fail(support::format(kNpmInstallFailed, {installed.error()}));

  CodexInstallResult result;
  result.installed = true;
  result.installedByInstaller = true;
  result.message = std::string(kCodexCliInstalledByNpm);
  result.actions.push_back(support::format(kInstalledWithNpm, {kCodexNpmPackage, kNpmRegistryMirrorUrl}));
  // The second probe only chooses the action line: the install counts as done even when codex is
  // not yet visible in this session.
  result.actions.push_back(std::string(command_probe("codex", probe) ? kFoundAfterInstall : kNotVisibleAfterInstall));
  return result;
}

support::Result<CodexInstallResult> open_claude_install(std::string_view id, const InstallerOptions& options) {
  auto detected = detect_native_agent(id, options.detection);
  if (!detected) return support::fail(detected.error());
  // Finding either the command line or the desktop app counts as installed, and the detection
  // evidence becomes the actions; a detection failure is passed on unchanged.
  if (detected->cliInstalled || detected->desktopInstalled)
    return already_installed(support::format(kAgentInstalled, {detected->agentName}), std::move(detected->evidence));

  const std::string_view url = agent_install_url(id);
  // The page is opened only when nothing was found, and a failure to open it becomes the answer.
  if (auto opened = support::open_url(url); !opened) return support::fail(opened.error());
  return opened_for_user(support::format(kInstallPageOpened, {detected->agentName}), url,
                         support::format(kOpenedInstallPage, {detected->agentName, url}));
}

}  // namespace

std::string npm_install_codex_cli_script() {
  return support::format("{} install -g {} --registry {}",
                         {support::quote_shell("npm"), support::quote_shell(kCodexNpmPackage),
                          support::quote_shell(kNpmRegistryMirrorUrl)});
}

support::Result<CodexInstallResult> open_codex_desktop_download(const InstallerOptions& options) {
  if (bundle_present(options.detection.bundles.codex))
    return already_installed(std::string(kCodexDesktopInstalled), {});
  if (auto opened = support::open_url(kCodexMacDownloadUrl); !opened) return support::fail(opened.error());
  return opened_for_user(std::string(kCodexDownloadOpened), kCodexMacDownloadUrl,
                         support::format(kOpenedCodexDownload, {kCodexMacDownloadUrl}));
}

// The normalized id, not the caller's text, is compared and passed on, so every spelling that
// normalize_agent_id accepts reaches the same path.
support::Result<CodexInstallResult> open_agent_install(std::string_view id, const InstallerOptions& options) {
  auto accepted = normalize_agent_id(id);
  if (!accepted) return support::fail(accepted.error());
  if (*accepted == kCodexDesktop) return open_codex_desktop_download(options);
  if (*accepted == kCodexCli) return install_codex_cli(options);
  return open_claude_install(*accepted, options);
}

}  // namespace agents
