#pragma once

#include "shell/router.h"

namespace shell {

// The shell's own app, window and clipboard commands (main thread).
Answer app_name(const Call& call, const CommandContext& ctx);
Answer app_version(const Call& call, const CommandContext& ctx);
Answer window_title(const Call& call, const CommandContext& ctx);
Answer window_is_visible(const Call& call, const CommandContext& ctx);
Answer window_is_focused(const Call& call, const CommandContext& ctx);
Answer window_is_maximized(const Call& call, const CommandContext& ctx);
Answer window_is_minimized(const Call& call, const CommandContext& ctx);
Answer window_scale_factor(const Call& call, const CommandContext& ctx);
// Hands the pointer of the last mouse press to the window manager, which moves the window.
Answer window_start_dragging(const Call& call, const CommandContext& ctx);
// Answers later, when GTK has the clipboard's text.
void clipboard_read_text(const Call& call, const CommandContext& ctx);

}  // namespace shell
