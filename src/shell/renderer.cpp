/*
 * Picks WebKit's rendering environment for this process. A pure rule maps an environment lookup
 * and whether a render node exists to the variables to set. choose_renderer feeds that rule the
 * real environment and a scan of /dev/dri, then sets each pair without overwriting.
 */
#include "shell/renderer.h"

#include <stdlib.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace shell {

namespace {

// WebKit's own switches for the renderer, compositing and painting; a user who set one chose.
constexpr const char* kUserChoices[] = {
    "WEBKIT_DISABLE_DMABUF_RENDERER",   "WEBKIT_FORCE_DMABUF_RENDERER",     "WEBKIT_DMABUF_RENDERER_FORCE_SHM",
    "WEBKIT_DISABLE_COMPOSITING_MODE",  "WEBKIT_FORCE_COMPOSITING_MODE",    "WEBKIT_SKIA_ENABLE_CPU_RENDERING",
    "WEBKIT_WEB_RENDER_DEVICE_FILE",
};

}  // namespace

std::vector<std::pair<std::string, std::string>> renderer_settings(const EnvLookup& env, bool has_render_node) {
  if (has_render_node) return {};
  // A single user-set variable from the list leaves every setting to the user, so the two defaults
  // are never applied only in part.
  for (const char* name : kUserChoices)
    if (env(name)) return {};
  // Both settings go together: the dmabuf renderer is switched off and Skia paints on the CPU.
  return {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}};
}

bool has_hardware_render_node() {
  std::error_code ec;
  // A missing or unreadable /dev/dri sets ec and ends the loop at once, giving false; an error
  // while stepping ends it the same way.
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
    if (std::string_view(it->path().filename().c_str()).starts_with("renderD")) return true;
  return false;
}

void choose_renderer() {
  const auto settings = renderer_settings([](const char* name) { return ::getenv(name); }, has_hardware_render_node());
  // An overwrite flag of 0 keeps any value already present in the environment.
  for (const auto& [name, value] : settings) ::setenv(name.c_str(), value.c_str(), 0);
}

}  // namespace shell
