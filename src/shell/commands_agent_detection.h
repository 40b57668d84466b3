#pragma once

#include "shell/router.h"

namespace shell {

// Agent detection, installers, relaunch and environment conflicts.
Answer detect_codex(const Call& call);
Answer detect_agent(const Call& call);
Answer relaunch_codex(const Call& call);
Answer relaunch_agent(const Call& call);
Answer open_codex_install(const Call& call);
Answer open_agent_install(const Call& call);
Answer detect_agent_env_conflicts(const Call& call);

}  // namespace shell
