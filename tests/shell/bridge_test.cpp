#include "shell/bridge.h"

#include <gtest/gtest.h>

#include "app_config/config.h"
#include "shell/plugins.h"

namespace shell {
namespace {

TEST(Bridge, OnlyTheApplicationsOwnPagesAreItsOrigin) {
  EXPECT_TRUE(is_app_uri("belvo://localhost/index.html"));
  EXPECT_TRUE(is_app_uri("belvo://localhost/"));
  for (const char* uri : {"belvo://localhost", "belvo://localhost.evil/", "belvo://other/index.html",
                          "http://localhost/index.html", "https://kavuro.com/", "about:blank", "file:///index.html",
                          "BELVO://localhost/", ""})
    EXPECT_FALSE(is_app_uri(uri)) << uri;
}

TEST(Bridge, ArgumentText) {
  EXPECT_EQ(parse_args_json(R"({"b":1,"a":[2]})").value(), nlohmann::json({{"a", {2}}, {"b", 1}}));
  const std::pair<const char*, const char*> bad[] = {
      {"[1]", "Invalid bridge message: the arguments must be an object"},
      {"\"x\"", "Invalid bridge message: the arguments must be an object"},
      {"null", "Invalid bridge message: the arguments must be an object"},
      {"{\"a\":", "Invalid bridge message: the arguments are not JSON"},
      {"", "Invalid bridge message: the arguments are not JSON"},
  };
  for (const auto& [text, message] : bad) EXPECT_EQ(parse_args_json(text).error(), message) << text;
  EXPECT_EQ(parse_args_json(std::string(kMaxArgsBytes + 1, ' ')).error(),
            "Invalid bridge message: the arguments are too large");
}

TEST(Plugins, TheCapabilityGrantsExactlyItsCommandsToTheMainWindow) {
  const app_config::Capability capability = app_config::build_app_config().capability;
  for (const char* cmd : {"plugin:clipboard-manager|read_text", "plugin:window|start_dragging", "plugin:updater|check",
                          "plugin:updater|download", "plugin:updater|install", "plugin:updater|download_and_install",
                          "plugin:app|version", "plugin:app|name", "plugin:window|title"})
    EXPECT_TRUE(plugin_command_allowed(capability, "main", cmd)) << cmd;
  for (const char* cmd : {"plugin:clipboard-manager|write_text", "plugin:clipboard-manager|read_image",
                          "plugin:window|set_title", "plugin:shell|open", "plugin:fs|read_file", "plugin:app|",
                          "plugin:updater|check "})
    EXPECT_FALSE(plugin_command_allowed(capability, "main", cmd)) << cmd;
  EXPECT_FALSE(plugin_command_allowed(capability, "other", "plugin:app|version"));
}

}  // namespace
}  // namespace shell
