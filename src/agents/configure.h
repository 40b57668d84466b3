#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agents/records.h"
#include "support/result.h"

// Connecting an agent to the service and disconnecting it: the agent id and the target are checked
// here, then the agent's own writer or restorer does the work. Only the local machine is served; the
// WSL target is refused.
namespace agents {

// Connects any of the four agents; the page calls it through the command "install_codex_config".
support::Result<InstallResult> install_agent_config(const InstallOptions& options);

// Disconnects one agent. Only the Codex desktop app looks at the target.
support::Result<RestoreResult> restore_agent_config(std::string_view agent_id,
                                                    const std::optional<std::string>& target);

// Disconnects Codex.
support::Result<RestoreResult> restore_native_config();

}  // namespace agents
