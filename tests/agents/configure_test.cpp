#include "agents/configure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_files_fixture.h"
#include "agents/codex_config.h"

using namespace agents;

namespace {

constexpr char kCodexConfig[] = ".codex/config.toml";
constexpr char kClaudeSettings[] = ".claude/settings.json";
const std::string kProfile =
    "Library/Application Support/Claude-3p/configLibrary/00000000-0000-4000-8000-000000157210.json";

agents::InstallOptions install_options(std::string agent, std::string target = "native") {
  agents::InstallOptions o;
  o.agentId = std::move(agent);
  o.target = std::move(target);
  o.siteUrl = "https://kavuro.com";
  o.apiKey = "sk-belvo-1";
  o.model = "m-1";
  return o;
}

}  // namespace

TEST(Configure, EachAgentGetsItsWriterAndEndpoint) {
  struct Case {
    std::string agent;
    std::string target;
    std::string file;
    std::string api_base_url;
  };
  const std::vector<Case> cases = {
      {"codex-desktop", "native", kCodexConfig, "https://api.kavuro.com/v1"},
      {"codex-desktop", "WSL", kCodexConfig, "https://api.kavuro.com/v1"},  // only lower case means WSL
      {"codex-cli", "native", kCodexConfig, "https://api.kavuro.com/v1"},
      {"claude-cli", "", kClaudeSettings, "https://api.kavuro.com/v1"},
      {"claude-desktop", "native", kProfile, "https://api.kavuro.com/v1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent + " " + c.target);
    TempHome home;
    const auto result = install_agent_config(install_options(c.agent, c.target));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->configPath, home.path(c.file).string());
    EXPECT_EQ(result->apiBaseUrl, c.api_base_url);
    EXPECT_TRUE(home.exists(c.file));
  }
  TempHome home;
  ASSERT_TRUE(install_agent_config(install_options("claude-cli")));
  const auto settings = nlohmann::json::parse(*home.read(kClaudeSettings));
  EXPECT_EQ(settings["env"]["ANTHROPIC_BASE_URL"], "https://api.kavuro.com") << "Claude Code gets the API origin";
}

TEST(Configure, DefaultAgentIsTheCodexDesktopApp) {
  TempHome home;
  agents::InstallOptions o;
  o.siteUrl = "https://kavuro.com";
  ASSERT_TRUE(install_agent_config(o));
  EXPECT_TRUE(home.exists(kCodexConfig));
}

TEST(Configure, Refusals) {
  struct Case {
    std::string agent;
    std::string target;
    std::string site;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"codex-desktop", "wsl", "https://kavuro.com", "WSL install is only available on Windows."},
      {"codex-cli", "wsl", "https://kavuro.com", "Codex CLI 暂不支持写入 WSL 配置。"},
      {"claude-cli", "wsl", "https://kavuro.com", "Claude Code 暂不支持写入 WSL 配置。"},
      {"claude-desktop", "wsl", "https://kavuro.com", "Claude 暂不支持写入 WSL 配置。"},
      {"gemini-cli", "native", "https://kavuro.com", "Unsupported agent: gemini-cli"},
      {"Codex-cli", "native", "https://kavuro.com", "Unsupported agent: Codex-cli"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent);
    TempHome home;
    auto o = install_options(c.agent, c.target);
    o.siteUrl = c.site;
    const auto result = install_agent_config(o);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
    EXPECT_TRUE(std::filesystem::is_empty(home.root())) << "a refusal writes nothing";
  }
}

TEST(Configure, CodexCliWithABadSiteUrlFailsBeforeReadingTheConfig) {
  TempHome home;
  home.write(kCodexConfig, "\xff not UTF-8, so reading it would fail differently");
  auto o = install_options("codex-cli");
  o.siteUrl = "::not a url";
  const auto result = install_agent_config(o);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("Invalid site URL: ", 0), 0u) << result.error();
}

TEST(Disconnect, TargetsAndIds) {
  struct Case {
    std::string agent;
    std::optional<std::string> target;
    std::optional<std::string> failure;
    std::string cleaned;  // the file that loses the service settings
  };
  const std::vector<Case> cases = {
      {"claude-cli", "wsl", std::nullopt, kClaudeSettings},
      {"codex-cli", "wsl", std::nullopt, kCodexConfig},
      {"claude-desktop", "wsl", std::nullopt, kProfile},
      {"codex-desktop", std::nullopt, std::nullopt, kCodexConfig},
      {"codex-desktop", "native", std::nullopt, kCodexConfig},
      {"codex-desktop", "wsl", "WSL restore is only available on Windows.", kCodexConfig},
      {"gemini-cli", std::nullopt, "Unsupported agent: gemini-cli", kCodexConfig},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent + " " + c.target.value_or("(none)"));
    TempHome home;
    const std::string install_agent = c.agent == "gemini-cli" ? "codex-cli" : c.agent;
    ASSERT_TRUE(install_agent_config(install_options(install_agent)));
    const std::string before = *home.read(c.cleaned);
    const auto result = restore_agent_config(c.agent, c.target);
    if (c.failure) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.failure);
      EXPECT_EQ(home.read(c.cleaned), before);
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->restored);
    EXPECT_EQ(result->configPath, home.path(c.cleaned).string());
    EXPECT_NE(home.read(c.cleaned), before);
  }
}

TEST(Disconnect, NativeConfigIsCodex) {
  for (const std::string agent : {"codex-cli", "codex-desktop", "native"}) {
    SCOPED_TRACE(agent);
    TempHome home;
    home.write(kCodexConfig, "a = 1\n");
    ASSERT_TRUE(install_agent_config(install_options("codex-cli")));
    const auto result = agent == "native" ? restore_native_config() : restore_agent_config(agent, std::nullopt);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->restored);
    EXPECT_EQ(home.read(kCodexConfig), "a = 1\n");
    EXPECT_FALSE(home.exists(".codex/auth.json"));
  }
}

// The files under the home that hold `text`, links not followed.
std::vector<std::string> files_holding(const TempHome& home, const std::string& text) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(home.root())) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.find(text) != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

std::vector<std::string> all_backups(const TempHome& home) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.root()))
    if (entry.path().filename().string().find(".kavuro-backup-") != std::string::npos)
      found.push_back(entry.path().string());
  return found;
}

// On a machine where the agent's files did not exist, what connect wrote holds nothing of the user's:
// connecting again, or again after a connect that failed halfway, backs none of it up, so no key is
// left on disk after disconnect.
TEST(Connect, WhatOnlyThisSystemWroteIsNeverBackedUp) {
  namespace fs = std::filesystem;
  struct Case {
    std::string agent;
    // Makes the first connect fail after it wrote some of its files ("" for none); removed before the retry.
    std::string blocker;
  };
  const std::vector<Case> cases = {
      {"codex-desktop", ""},
      {"codex-desktop", ".codex/auth.json"},
      {"codex-cli", ""},
      {"claude-cli", ""},
      {"claude-desktop", ""},
      {"claude-desktop", "Library/Application Support/Claude-3p/configLibrary/_meta.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent + " " + c.blocker);
    TempHome home;
    auto first = install_options(c.agent);
    first.apiKey = "sk-belvo-first";
    if (!c.blocker.empty()) {
      fs::create_directories(home.path(c.blocker));
      ASSERT_FALSE(install_agent_config(first));
      fs::remove(home.path(c.blocker));
    } else {
      ASSERT_TRUE(install_agent_config(first));
    }
    auto again = install_options(c.agent);
    again.apiKey = "sk-belvo-again";
    const auto result = install_agent_config(again);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->backupPath) << *result->backupPath;
    EXPECT_EQ(all_backups(home), std::vector<std::string>{});
    ASSERT_TRUE(restore_agent_config(c.agent, std::nullopt));
    EXPECT_EQ(files_holding(home, "sk-belvo-"), std::vector<std::string>{});
  }
}

// Anything of the user's in a file is still backed up before the first change, also when the
// file holds the service's settings too.
TEST(Connect, TheUsersOwnContentIsBackedUp) {
  const std::string id = "00000000-0000-4000-8000-000000157210";
  const std::string desktop = "Library/Application Support/Claude/claude_desktop_config.json";
  const std::string index = "Library/Application Support/Claude-3p/configLibrary/_meta.json";
  const std::string ours_env = R"("ANTHROPIC_BASE_URL": "https://api.kavuro.com", "ANTHROPIC_AUTH_TOKEN": "sk-belvo-0")";
  const std::string ours_profile =
      R"({"inferenceProvider": "gateway", "inferenceGatewayBaseUrl": "https://api.kavuro.com", "inferenceGatewayApiKey": "sk-belvo-0")";
  struct Case {
    std::string agent;
    std::string file;
    std::string content;
    bool backed_up;
  };
  const std::vector<Case> cases = {
      {"codex-desktop", ".codex/auth.json", R"({"OPENAI_API_KEY": "sk-proj-own"})", true},
      {"codex-desktop", ".codex/auth.json", R"({"OPENAI_API_KEY": "sk-belvo-0", "tokens": {"id": "t"}})", true},
      {"codex-desktop", ".codex/auth.json", R"({"OPENAI_API_KEY": "sk-belvo-0"})", false},
      {"codex-desktop", kCodexConfig, "approval_policy = \"never\"\n", true},
      {"codex-desktop", kCodexConfig, "", true},
      {"codex-desktop", kCodexConfig, "model = \"o3\"\n\n" + codex_managed_block("m", "https://x/v1", "sk-belvo-0") + "\n", true},
      {"codex-desktop", kCodexConfig, codex_managed_block("m", "https://x/v1", "sk-belvo-0") + "\n\n[model_providers.kavuro.x]\na = 1\n", false},
      {"claude-cli", kClaudeSettings, R"({"env": {"ANTHROPIC_AUTH_TOKEN": "sk-ant-own", "ANTHROPIC_BASE_URL": "https://api.anthropic.com"}})", true},
      {"claude-cli", kClaudeSettings, "{\"theme\": \"dark\", \"env\": {" + ours_env + "}}", true},
      {"claude-cli", kClaudeSettings, "{\"env\": {" + ours_env + ", \"PATH\": \"/bin\"}}", true},
      {"claude-cli", kClaudeSettings, "{\"env\": {" + ours_env + ", \"ANTHROPIC_MODEL\": \"m\"}}", false},
      {"claude-desktop", desktop, R"({"deploymentMode": "1p", "theme": "dark"})", true},
      {"claude-desktop", desktop, R"({"deploymentMode": "1p"})", false},
      {"claude-desktop", desktop, R"({"deploymentMode": "own"})", true},
      {"claude-desktop", kProfile, ours_profile + R"(, "notes": "mine"})", true},
      {"claude-desktop", kProfile, ours_profile + "}", false},
      {"claude-desktop", index, R"({"entries": [{"id": "other", "name": "Mine"}], "appliedId": "other"})", true},
      {"claude-desktop", index, "{\"entries\": [{\"id\": \"" + id + "\", \"name\": \"Kavuro\"}], \"appliedId\": \"" + id + "\"}", false},
      {"claude-desktop", index, R"({"entries": []})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + ": " + c.content);
    TempHome home;
    home.write(c.file, c.content);
    ASSERT_TRUE(install_agent_config(install_options(c.agent)));
    const std::vector<std::string> backups = home.backups(std::filesystem::path(c.file).parent_path().string());
    ASSERT_EQ(backups.size(), c.backed_up ? 1u : 0u);
    if (c.backed_up) {
      EXPECT_EQ(home.read(std::filesystem::path(c.file).parent_path() / backups[0]), c.content);
    }
  }
}

// Dotfile managers keep agent files elsewhere and link them in: connect writes through the links, and
// after disconnect no file reachable from the home may still hold the key.
TEST(Disconnect, KeyFilesLinkedElsewhereLeaveNoKeyBehind) {
  namespace fs = std::filesystem;
  struct Case {
    std::string agent;
    std::vector<std::string> linked;
  };
  const std::vector<Case> cases = {
      {"codex-desktop", {".codex/auth.json", kCodexConfig}},
      {"claude-desktop", {kProfile}},
      {"claude-cli", {kClaudeSettings}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent);
    TempHome home;
    for (std::size_t i = 0; i < c.linked.size(); ++i) {
      fs::create_directories(home.path(c.linked[i]).parent_path());
      fs::create_directories(home.path("dotfiles"));
      fs::create_symlink(home.path("dotfiles/" + std::to_string(i)), home.path(c.linked[i]));
    }
    ASSERT_TRUE(install_agent_config(install_options(c.agent)));
    for (const std::string& linked : c.linked) ASSERT_TRUE(fs::is_symlink(home.path(linked))) << linked;
    ASSERT_TRUE(restore_agent_config(c.agent, std::nullopt));
    EXPECT_EQ(files_holding(home, "sk-belvo-1"), std::vector<std::string>{});
  }
}
