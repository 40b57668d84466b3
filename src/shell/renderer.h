#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace shell {

// WebKit's rendering settings the shell may choose, as environment variables of the shell and its
// web process. Without a GPU, WebKit's default path composites the whole window through software GL
// every frame any animation runs; shared-memory buffers painted by the CPU cost a fraction of that.
// A machine with a hardware render node keeps WebKit's own choice, and any of these variables the
// user set decides alone.
using EnvLookup = std::function<const char*(const char* name)>;
std::vector<std::pair<std::string, std::string>> renderer_settings(const EnvLookup& env, bool has_render_node);

// Whether /dev/dri holds a render node (renderD*), i.e. a GPU WebKit can render with.
bool has_hardware_render_node();

// Applies renderer_settings for this process; call before GTK and WebKit start.
void choose_renderer();

}  // namespace shell
