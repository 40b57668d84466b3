#pragma once

#include <vector>

#include "shell/router.h"

namespace shell {

// The router's table, one group per area; each group's file takes its commands' arguments out of
// the call, runs the body and writes the answer.
std::vector<Command> app_commands(AppControl control);  // restart_app, open_external_url
std::vector<Command> session_commands();     // sign-in and the saved login session
std::vector<Command> account_commands();     // profile, wallet, discounts, telemetry, site pages
std::vector<Command> agent_config_commands();  // configure, disconnect, smoke test
std::vector<Command> agent_detection_commands();  // detection, installers, relaunch, conflicts

}  // namespace shell
