#include "shell/command_groups.h"

namespace shell {

std::vector<Command> session_commands() { return {}; }

}  // namespace shell
