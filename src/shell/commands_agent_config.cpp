#include "shell/command_groups.h"

namespace shell {

std::vector<Command> agent_config_commands() { return {}; }

}  // namespace shell
