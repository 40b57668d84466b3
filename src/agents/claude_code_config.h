#pragma once

#include <filesystem>
#include <string_view>

#include "agents/records.h"
#include "support/result.h"

// Connects Claude Code to the service through the `env` object of its user settings and disconnects
// it again. Everything else in the settings file stays.
namespace agents {

// ~/.claude/settings.json.
std::filesystem::path claude_code_settings_path();

// Points Claude Code at `api_origin` (written without "/v1", as Claude Code appends its own paths) with
// the key and the model.
support::Result<InstallResult> install_claude_code_config(std::string_view api_origin, std::string_view api_key,
                                                          std::string_view model);

// Removes every Anthropic endpoint, token and model setting from `env` and the older top-level model
// settings. ANTHROPIC_API_KEY is the user's own and is never touched.
support::Result<RestoreResult> restore_claude_code_config();

}  // namespace agents
