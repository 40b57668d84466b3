#include "shell/command_groups.h"

namespace shell {

std::vector<Command> agent_detection_commands() { return {}; }

}  // namespace shell
