#include "shell/command_groups.h"

namespace shell {

std::vector<Command> account_commands() { return {}; }

}  // namespace shell
