#pragma once

#include "shell/router.h"

namespace shell {

// Configuring and disconnecting the agents, and the smoke test.
// The command "install_codex_config" configures any of the four agents.
Answer install_agent_config(const Call& call);
Answer restore_agent_config(const Call& call);
Answer restore_native_config(const Call& call);
Answer smoke_test(const Call& call);

}  // namespace shell
