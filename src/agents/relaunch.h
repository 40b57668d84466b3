#pragma once

#include <string_view>

#include "support/result.h"

namespace agents {

// Starting an agent for the user: a desktop app is quit, given a second and opened again so that it
// starts afresh; for a command-line agent a new Terminal window is opened in which the user starts it.

// Fails with "Unsupported agent: {}", or with the runner's message of the step that may fail: the
// Terminal script for the command-line agents, the final `open -a` for the desktop apps.
support::Status relaunch_agent(std::string_view id);

// The desktop relaunch of Codex.
support::Status relaunch_codex_app();

// Same as relaunch_codex_app; the command without arguments.
support::Status relaunch_codex();

}  // namespace agents
