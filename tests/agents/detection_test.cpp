#include "agents/detection.h"

#include <gtest/gtest.h>

#include "agents/records.h"
#include "detect_fixture.h"

using namespace agents;
using namespace detect_test;

namespace {

const char* const kGatewayProfile =
    "Library/Application Support/Claude-3p/configLibrary/00000000-0000-4000-8000-000000157210.json";
const char* const kLibraryIndex = "Library/Application Support/Claude-3p/configLibrary/_meta.json";

// Bundles that live in the sandbox, present or not as the test makes them.
DetectionOptions sandbox_bundles(const Sandbox& box) {
  DetectionOptions options;
  options.bundles.codex = box.root() / "Applications/Codex.app";
  options.bundles.claude = box.root() / "Applications/Claude.app";
  return options;
}

}  // namespace

TEST(AgentConfigExists, CodexNeedsOneOfTheWrittenForms) {
  struct Case {
    std::optional<std::string> text;  // none: no file
    bool configured;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false},
      {"", false},
      {"model_provider = \"kavuro\"\n", true},
      {"[model_providers.kavuro]\nbase_url = \"https://api.kavuro.com/v1\"\n", true},
      {"x = 1\n# >>> kavuro-codex\n", true},
      {"base_url = \"https://api.kavuro.com/v1\"\n", false},
      {"model_provider = \"Kavuro\"\n", false},
      {"model_provider=\"kavuro\"\n", false},
      {"model_provider = \"kavuro\"\n\xff\n", false},  // not UTF-8: unreadable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("<none>"));
    Sandbox box;
    const fs::path path = agent_config_path("codex-cli");
    if (c.text) write_file(path, *c.text);
    EXPECT_EQ(agent_config_exists("codex-cli", path), c.configured);
    EXPECT_EQ(agent_config_exists("codex-desktop", path), c.configured);
  }
}

TEST(AgentConfigExists, ClaudeCodeSettings) {
  struct Case {
    std::string text;
    bool configured;
  };
  const std::vector<Case> cases = {
      {R"({"env":{"ANTHROPIC_BASE_URL":"https://api.kavuro.com","ANTHROPIC_AUTH_TOKEN":"sk-belvo-1"}})", true},
      {R"({"env":{"ANTHROPIC_BASE_URL":"https://dev.kavuro.com/v1","ANTHROPIC_API_KEY":"sk-1"}})", true},
      // JSON5, read leniently.
      {"{env: {ANTHROPIC_BASE_URL: 'https://API.kavuro.com', ANTHROPIC_AUTH_TOKEN: 'k',},}", true},
      // The present token key decides, even when it holds null.
      {R"({"env":{"ANTHROPIC_BASE_URL":"https://api.kavuro.com","ANTHROPIC_AUTH_TOKEN":null,"ANTHROPIC_API_KEY":"k"}})",
       false},
      {R"({"env":{"ANTHROPIC_BASE_URL":"https://api.kavuro.com","ANTHROPIC_AUTH_TOKEN":" \t"}})", false},
      {R"({"env":{"ANTHROPIC_BASE_URL":"https://api.kavuro.com","ANTHROPIC_AUTH_TOKEN":5}})", false},
      {R"({"env":{"ANTHROPIC_BASE_URL":"https://api.kavuro.com"}})", false},
      {R"({"env":{"ANTHROPIC_BASE_URL":"https://api.anthropic.com","ANTHROPIC_AUTH_TOKEN":"k"}})", false},
      {R"({"env":{"ANTHROPIC_BASE_URL":"https://kavuro.com","ANTHROPIC_AUTH_TOKEN":"k"}})", false},
      {R"({"env":{"ANTHROPIC_BASE_URL":7,"ANTHROPIC_AUTH_TOKEN":"k"}})", false},
      {R"({"env":"x"})", false},
      {R"([{"env":{}}])", false},
      {"{not json", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Sandbox box;
    const fs::path path = agent_config_path("claude-cli");
    write_file(path, c.text);
    EXPECT_EQ(agent_config_exists("claude-cli", path), c.configured);
  }
}

TEST(AgentConfigExists, ClaudeDesktopIndexOrGatewayProfile) {
  struct Case {
    std::optional<std::string> index;
    std::optional<std::string> profile;
    bool configured;
  };
  const std::string ours = R"({"id":"00000000-0000-4000-8000-000000157210","name":"Kavuro"})";
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, false},
      {R"({"entries":[{"id":"other"},)" + ours + "]}", std::nullopt, true},
      {R"({"entries":{"id":"00000000-0000-4000-8000-000000157210"}})", std::nullopt, false},
      {"{broken", R"({"inferenceProvider":"gateway","inferenceGatewayBaseUrl":"https://api.kavuro.com"})", true},
      {std::nullopt, R"({"inferenceProvider":"gateway","inferenceGatewayBaseUrl":"https://example.com"})", false},
      {std::nullopt, R"({"inferenceProvider":"bedrock","inferenceGatewayBaseUrl":"https://api.kavuro.com"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index.value_or("<none>") + " / " + c.profile.value_or("<none>"));
    Sandbox box;
    if (c.index) write_file(box.home() / kLibraryIndex, *c.index);
    if (c.profile) write_file(box.home() / kGatewayProfile, *c.profile);
    // The path argument plays no part for Claude Desktop.
    EXPECT_EQ(agent_config_exists("claude-desktop", "/nonexistent"), c.configured);
  }
  EXPECT_FALSE(agent_config_exists("gemini", "/etc/passwd"));
}

TEST(DetectNativeAgent, UnknownIdsFailBeforeAnythingRuns) {
  Sandbox box;
  box.put_bin_on_login_path();
  for (const std::string id : {"", "Codex-cli", " codex-cli", "codex'; touch x", "claude cli", "$HOME"}) {
    const auto result = detect_native_agent(id);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Unsupported agent: " + id);
  }
  EXPECT_TRUE(box.log().empty());
}

TEST(DetectNativeAgent, ClaudeDesktopStartsNoProcess) {
  Sandbox box;
  box.put_bin_on_login_path();
  box.program("claude", "exit 0");
  auto options = sandbox_bundles(box);
  fs::create_directories(options.bundles.claude);
  write_file(box.home() / kGatewayProfile,
             R"({"inferenceProvider":"gateway","inferenceGatewayBaseUrl":"https://api.kavuro.com"})");

  const auto result = detect_native_agent("claude-desktop", options);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(support::to_json(*result),
            R"({"platform":"darwin","agentId":"claude-desktop","agentName":"Claude","available":true,)"
            R"("cliInstalled":false,"desktopInstalled":true,"configExists":true,"configPath":")" +
                (box.home() / kGatewayProfile).string() +
                R"(","evidence":["Claude desktop app found","Claude config found"]})");
  EXPECT_TRUE(box.log().empty());
}

TEST(DetectNativeAgent, AvailabilityAndEvidencePerAgent) {
  struct Case {
    std::string id;
    bool program_present;  // the agent's command-line program runs
    bool bundle_present;   // both desktop bundles exist
    bool configured;
    bool available;
    bool desktop;
    std::vector<std::string> evidence;
  };
  const std::vector<Case> cases = {
      // The Codex app does not make the command line available, and is not even looked at.
      {"codex-cli", false, true, false, false, false, {}},
      {"codex-cli", true, true, true, true, false, {"codex CLI found on PATH", "Codex CLI config found"}},
      {"codex-desktop", true, true, false, true, true, {"codex CLI found on PATH", "Codex desktop app found"}},
      {"codex-desktop", true, false, true, false, false, {"codex CLI found on PATH", "Codex config found"}},
      {"claude-cli", true, true, true, true, false, {"claude CLI found on PATH", "Claude Code config found"}},
      {"claude-cli", false, false, false, false, false, {}},
      {"claude-desktop", true, false, false, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + (c.program_present ? " program" : "") + (c.bundle_present ? " bundle" : ""));
    Sandbox box;
    box.put_bin_on_login_path();
    if (c.program_present) {
      box.program("codex", "exit 0");
      box.program("claude", "exit 0");
    }
    auto options = sandbox_bundles(box);
    if (c.bundle_present) {
      fs::create_directories(options.bundles.codex);
      write_file(options.bundles.claude, "a plain file counts");
    }
    if (c.configured) {
      write_file(box.home() / ".codex/config.toml", "model_provider = \"kavuro\"\n");
      write_file(box.home() / ".claude/settings.json",
                 R"({"env":{"ANTHROPIC_BASE_URL":"https://api.kavuro.com","ANTHROPIC_AUTH_TOKEN":"k"}})");
    }
    const auto result = detect_native_agent(c.id, options);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->agentId, c.id);
    EXPECT_EQ(result->cliInstalled, c.program_present && c.id != "claude-desktop");
    EXPECT_EQ(result->desktopInstalled, c.desktop);
    EXPECT_EQ(result->available, c.available);
    EXPECT_EQ(result->configExists, c.configured);
    EXPECT_EQ(result->evidence, c.evidence);
    EXPECT_EQ(result->configPath, agent_config_path(c.id).string());
  }
}

TEST(DetectNativeAgent, ConfigPathIsLossyText) {
  Sandbox box;
  const fs::path odd_home = box.root() / "h\xff";
  fs::create_directories(odd_home);
  ScopedEnv home("HOME", odd_home.string());
  const auto result = detect_native_agent("claude-desktop");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->configPath, (box.root() / "h\xEF\xBF\xBD").string() + "/" + kGatewayProfile);
  EXPECT_NO_THROW(support::to_json(*result));
}

TEST(DetectCodex, AnyConfigFileCountsAndNoWslKey) {
  Sandbox box;
  box.put_bin_on_login_path();
  box.program("codex", "exit 0");
  auto options = sandbox_bundles(box);
  fs::create_directories(options.bundles.codex);
  write_file(box.home() / ".codex/config.toml", "# not ours\n");

  const auto result = detect_codex(options);
  EXPECT_EQ(support::to_json(result),
            R"({"platform":"darwin","native":{"available":true,"cliInstalled":true,"desktopInstalled":true,)"
            R"("configExists":true,"configPath":")" +
                (box.home() / ".codex/config.toml").string() +
                R"(","evidence":["codex CLI found on PATH","Codex desktop app found","Codex config found"]}})");
}

TEST(DetectCodex, NothingInstalled) {
  Sandbox box;
  box.put_bin_on_login_path();
  const auto result = detect_codex(sandbox_bundles(box));
  EXPECT_FALSE(result.native.available);
  EXPECT_FALSE(result.native.cliInstalled);
  EXPECT_FALSE(result.native.desktopInstalled);
  EXPECT_FALSE(result.native.configExists);
  EXPECT_TRUE(result.native.evidence.empty());
  EXPECT_FALSE(result.wsl.has_value());
}
