#pragma once

#include <filesystem>
#include <string_view>

#include "agents/catalog.h"
#include "agents/command_detection.h"
#include "agents/records.h"
#include "support/result.h"

namespace agents {

// Whether an agent is installed on this machine and whether its configuration points at the service.

// The desktop app bundles whose presence counts. Only tests point them elsewhere.
struct AppBundles {
  std::filesystem::path codex{kCodexAppBundle};
  std::filesystem::path claude{kClaudeAppBundle};
};

struct DetectionOptions {
  ProbeLimits probe{};
  AppBundles bundles{};
};

// Present when the path's metadata can be read (links followed); a plain file counts too.
bool bundle_present(const std::filesystem::path& bundle);

// Whether the agent's configuration at `config_path` (the one agent_config_path gives) points at the
// service. Never fails: unreadable or invalid files count as not configured.
bool agent_config_exists(std::string_view id, const std::filesystem::path& config_path);

// The detection of one agent. Fails only with "Unsupported agent: {}". The command-line probe is the
// only wait (up to the sum of the probe limits); "claude-desktop" starts no process at all.
support::Result<AgentDetectionResult> detect_native_agent(std::string_view id, const DetectionOptions& options = {});

// The Codex-only detection: either the program or the app makes Codex available, and any file at
// ~/.codex/config.toml counts as a configuration. Never fails; never reports a WSL side.
DetectionResult detect_codex(const DetectionOptions& options = {});

}  // namespace agents
