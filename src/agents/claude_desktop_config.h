#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/records.h"
#include "support/result.h"

// Connects the Claude desktop app to the service as an inference gateway of another provider
// (deployment mode "3p"): one gateway profile in its configuration library, registered and applied
// in the library's index, and the mode switch in both of its configuration files.
namespace agents {

inline constexpr std::string_view kClaudeGatewayEntryName = "Kavuro";

struct ClaudeDesktopPaths {
  std::filesystem::path desktop_config;   // Claude/claude_desktop_config.json
  std::filesystem::path gateway_config;   // Claude-3p/claude_desktop_config.json
  std::filesystem::path gateway_profile;  // Claude-3p/configLibrary/<entry id>.json
  std::filesystem::path library_index;    // Claude-3p/configLibrary/_meta.json
};

// The four files, under ~/Library/Application Support.
ClaudeDesktopPaths claude_desktop_paths();

// The library index entry of the service's profile.
struct GatewayEntry {
  std::string id;
  std::string name;
};
GatewayEntry claude_gateway_entry();

// The gateway profile, written whole on connect. Its model list is the trimmed model, then the fixed
// Claude models, without empty texts and without repeats.
nlohmann::json claude_gateway_profile(std::string_view api_origin, std::string_view api_key, std::string_view model);

// Sets `deploymentMode` in the config file at `path` (created when missing; a top level that is not
// an object is replaced by one).
support::Status set_deployment_mode(const std::filesystem::path& path, std::string_view mode);

// Rewrites the library index: the service's entry is removed, then, when `entry` is given, appended
// and applied; without `entry`, an `appliedId` naming the service's profile moves to the first
// remaining profile (or goes).
support::Status update_gateway_meta(const std::filesystem::path& index_path, const std::optional<GatewayEntry>& entry);

// True when the library index lists the service's entry, or the gateway profile is a gateway profile
// pointing at a service API host. Unreadable or invalid files count as not configured.
bool claude_desktop_config_exists();

support::Result<InstallResult> install_claude_desktop_config(std::string_view api_origin, std::string_view api_key,
                                                             std::string_view model);

support::Result<RestoreResult> restore_claude_desktop_config();

}  // namespace agents
