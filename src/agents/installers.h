#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agents/detection.h"
#include "agents/records.h"
#include "support/result.h"

namespace agents {

// Installing a missing agent: only the Codex command line is installed here (with the user's npm);
// for the desktop apps and Claude Code the page to install from is opened in the browser.

// Where the Codex desktop build for macOS is downloaded from.
inline constexpr std::string_view kCodexMacDownloadUrl = "https://codex-download.kavuro.com/latest/mac-intel";
// The npm registry the Codex command line is installed from.
inline constexpr std::string_view kNpmRegistryMirrorUrl = "https://registry.npmmirror.com";
inline constexpr std::string_view kCodexNpmPackage = "@openai/codex";

struct InstallerOptions {
  DetectionOptions detection{};
  std::uint64_t npm_attempt_ms = 240000;  // each of the up to three npm runs
};

// The installer of any of the four agents. Fails with "Unsupported agent: {}", the opener's
// "Could not open external URL: {}", or the npm path's own messages.
support::Result<CodexInstallResult> open_agent_install(std::string_view id, const InstallerOptions& options = {});

// The Codex desktop path: nothing when the app is there, else its macOS download opened in the browser.
support::Result<CodexInstallResult> open_codex_desktop_download(const InstallerOptions& options = {});

// The npm command line for a login shell: every word that is not a fixed flag is single-quoted.
std::string npm_install_codex_cli_script();

}  // namespace agents
