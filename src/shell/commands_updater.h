#pragma once

#include "shell/router.h"

namespace shell {

// The updater's commands, and releasing its handles.
Answer updater_check(const Call& call, const CommandContext& ctx);
Answer updater_download(const Call& call, const CommandContext& ctx);
Answer updater_install(const Call& call, const CommandContext& ctx);
Answer updater_download_and_install(const Call& call, const CommandContext& ctx);
// "plugin:resources|close" {"rid"}: releases an updater handle, the only resources this shell hands
// out; without the updater every id is invalid.
Answer resources_close(const Call& call, const CommandContext& ctx);

}  // namespace shell
