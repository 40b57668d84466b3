#pragma once

#include "shell/router.h"

namespace shell {

// Commands that act on the application itself.

// Asks the shell to restart the program and answers null at once.
Answer restart_app(const Call& call, const CommandContext& ctx);

// Opens an http or https address in the user's browser and answers null once the opener started.
Answer open_external_url(const Call& call);

}  // namespace shell
