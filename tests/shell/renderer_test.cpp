/*
 * Checks renderer_settings, which gets an environment lookup and whether a GPU render node exists,
 * and returns variables to set. The two software-rendering settings are chosen only with no render
 * node and none of the rendering switches set. A switch set even to "0" or to an empty value
 * counts as the user's own choice and leaves the list empty.
 */
#include "shell/renderer.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

Settings chosen(std::map<std::string, std::string> env, bool render_node) {
  return shell::renderer_settings(
      [&env](const char* name) -> const char* {
        // A name missing from the map gives nullptr, as getenv does for an unset variable.
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
      },
      render_node);
}

const Settings kSoftware = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}};

TEST(RendererChoice, SoftwarePathOnlyWithoutGpuAndWithoutTheUsersOwnSetting) {
  struct Case {
    std::map<std::string, std::string> env;
    bool render_node;
    Settings expected;
  } cases[] = {
      {{}, false, kSoftware},
      // Variables that are not rendering switches leave the choice to the shell (the driver sets one).
      {{{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:1"}}, false, kSoftware},
      {{}, true, {}},
      {{{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}}, false, {}},
      {{{"WEBKIT_FORCE_DMABUF_RENDERER", "1"}}, false, {}},
      {{{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}, false, {}},
      {{{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", ""}}, false, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(chosen(c.env, c.render_node), c.expected) << c.env.size() << c.render_node;
}

}  // namespace
