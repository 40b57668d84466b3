#include "agents/installers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agents/records.h"
#include "detect_fixture.h"
#include "support/platform.h"

using namespace agents;
using namespace detect_test;

namespace {

const std::string kNpmArgs = "install -g @openai/codex --registry https://registry.npmmirror.com";
const std::string kOpener(support::url_opener_program());

InstallerOptions sandbox_options(const Sandbox& box) {
  InstallerOptions options;
  options.detection.bundles.codex = box.root() / "Applications/Codex.app";
  options.detection.bundles.claude = box.root() / "Applications/Claude.app";
  return options;
}

// An npm that "installs" the Codex command line into the fake programs' folder.
std::string npm_installing_codex(const Sandbox& box) {
  return "printf '#!/bin/sh\\nexit 0\\n' > " + support::quote_shell((box.bin() / "codex").string()) +
         "\n/bin/chmod 755 " + support::quote_shell((box.bin() / "codex").string());
}

}  // namespace

TEST(NpmScript, QuotesEveryVariableWord) {
  EXPECT_EQ(npm_install_codex_cli_script(),
            "'npm' install -g '@openai/codex' --registry 'https://registry.npmmirror.com'");
}

TEST(OpenAgentInstall, UnknownIdStartsNothing) {
  Sandbox box;
  box.put_bin_on_login_path();
  box.program(kOpener, "exit 0");
  const auto result = open_agent_install("codex", sandbox_options(box));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Unsupported agent: codex");
  EXPECT_TRUE(box.log().empty());
}

TEST(OpenAgentInstall, CodexDesktopAppAlreadyThere) {
  Sandbox box;
  box.program(kOpener, "exit 0");
  const auto options = sandbox_options(box);
  fs::create_directories(options.detection.bundles.codex);
  for (const auto& result : {open_agent_install("codex-desktop", options), open_codex_desktop_download(options)}) {
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(support::to_json(*result),
              R"({"installed":true,"installedByInstaller":false,"requiresManualAction":false,)"
              R"("message":"Codex Desktop 已安装。","actions":[]})");
  }
  EXPECT_TRUE(box.log().empty());
}

TEST(OpenAgentInstall, CodexDesktopDownloadIsOpened) {
  Sandbox box;
  box.program(kOpener, "exit 9");  // how the opener ends is never looked at
  const auto options = sandbox_options(box);
  const std::string expected =
      R"({"installed":false,"installedByInstaller":false,"requiresManualAction":true,)"
      R"("message":"已在浏览器打开 Codex 官方 macOS 安装包下载。请下载并安装 Codex 后回到这里重试。",)"
      R"("downloadUrl":"https://codex-download.kavuro.com/latest/mac-intel",)"
      R"("actions":["Opened Codex macOS download: https://codex-download.kavuro.com/latest/mac-intel"]})";
  for (const auto& result : {open_agent_install("codex-desktop", options), open_codex_desktop_download(options)}) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(support::to_json(*result), expected);
  }
  ASSERT_TRUE(box.wait_for_log(kOpener, 2));
  EXPECT_EQ(box.log(), std::vector<std::string>(2, kOpener + " https://codex-download.kavuro.com/latest/mac-intel"));
}

TEST(OpenAgentInstall, OpenerThatCannotStartFailsThePagePaths) {
  Sandbox box;
  box.put_bin_on_login_path();
  for (const std::string id : {"codex-desktop", "claude-cli", "claude-desktop"}) {
    const auto result = open_agent_install(id, sandbox_options(box));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Could not open external URL: No such file or directory");
  }
}

TEST(OpenAgentInstall, ClaudePagesOpenedWhenMissing) {
  struct Case {
    std::string id, name, url;
  };
  for (const Case& c :
       std::vector<Case>{{"claude-cli", "Claude Code", "https://docs.anthropic.com/en/docs/claude-code/setup"},
                         {"claude-desktop", "Claude", "https://claude.ai/download"}}) {
    SCOPED_TRACE(c.id);
    Sandbox box;
    box.put_bin_on_login_path();
    box.program(kOpener, "exit 0");
    const auto result = open_agent_install(c.id, sandbox_options(box));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(support::to_json(*result),
              R"({"installed":false,"installedByInstaller":false,"requiresManualAction":true,)"
              R"("message":"已在浏览器打开 )" +
                  c.name +
                  R"( 安装说明。安装完成后回到这里继续配置。",)"
                  R"("downloadUrl":")" +
                  c.url + R"(","actions":["Opened )" + c.name + " install page: " + c.url + R"("]})");
    ASSERT_TRUE(box.wait_for_log(kOpener, 1));
    EXPECT_EQ(box.count(kOpener + " " + c.url), 1u);
  }
}

TEST(OpenAgentInstall, ClaudeAlreadyInstalledAnswersWithTheEvidence) {
  {
    Sandbox box;
    box.put_bin_on_login_path();
    box.program(kOpener, "exit 0");
    box.program("claude", "exit 0");
    const auto result = open_agent_install("claude-cli", sandbox_options(box));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(support::to_json(*result),
              R"({"installed":true,"installedByInstaller":false,"requiresManualAction":false,)"
              R"("message":"Claude Code 已安装。","actions":["claude CLI found on PATH"]})");
    EXPECT_EQ(box.count(kOpener), 0u);
  }
  {
    Sandbox box;
    box.program(kOpener, "exit 0");
    const auto options = sandbox_options(box);
    fs::create_directories(options.detection.bundles.claude);
    write_file(box.home() / "Library/Application Support/Claude-3p/configLibrary/_meta.json",
               R"({"entries":[{"id":"00000000-0000-4000-8000-000000157210"}]})");
    const auto result = open_agent_install("claude-desktop", options);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->message, "Claude 已安装。");
    EXPECT_EQ(result->actions, (std::vector<std::string>{"Claude desktop app found", "Claude config found"}));
    EXPECT_TRUE(box.log().empty());
  }
}

TEST(OpenAgentInstall, CodexCliAlreadyFoundRunsNoNpm) {
  Sandbox box;
  box.put_bin_on_login_path();
  box.program("codex", "exit 0");
  box.program("npm", "exit 0");
  const auto result = open_agent_install("codex-cli", sandbox_options(box));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(support::to_json(*result), R"({"installed":true,"installedByInstaller":false,"requiresManualAction":false,)"
                                       R"("message":"Codex CLI 已安装。","actions":["codex CLI found on PATH"]})");
  // One login shell for the codex probe, none for an npm probe, no npm run.
  EXPECT_EQ(box.log(), (std::vector<std::string>{"login /bin/sh", "codex --version"}));
}

TEST(OpenAgentInstall, FirstNpmAttemptSucceeds) {
  struct Case {
    bool npm_installs_codex;
    std::string last_action;
  };
  for (const Case& c : {Case{true, "codex CLI found on PATH after npm install"},
                        Case{false, "npm install completed, but codex was not visible on PATH in this session"}}) {
    SCOPED_TRACE(c.last_action);
    Sandbox box;
    box.put_bin_on_login_path();
    box.program("npm", c.npm_installs_codex ? npm_installing_codex(box) : "exit 0");
    const auto result = open_agent_install("codex-cli", sandbox_options(box));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(support::to_json(*result),
              R"({"installed":true,"installedByInstaller":true,"requiresManualAction":false,)"
              R"("message":"Codex CLI 已通过 npm 安装。","actions":["Installed @openai/codex with npm registry )"
              R"(https://registry.npmmirror.com",")" +
                  c.last_action + R"("]})");
    EXPECT_EQ(box.count("npm"), 1u);
    EXPECT_EQ(box.count("npm " + kNpmArgs), 1u);
  }
}

TEST(OpenAgentInstall, LaterAttemptsUseTheAugmentedPathThenTheLoginShell) {
  // npm only succeeds when the node it needs is on its PATH, as the augmented PATH provides.
  Sandbox box;
  box.put_bin_on_login_path();
  const fs::path tools = box.home() / ".volta/bin";
  fs::create_directories(tools);
  write_script(tools / "node", "exit 0");
  box.program("npm", "command -v node >/dev/null || { echo 'node: not found' >&2; exit 1; }");
  const auto result = open_agent_install("codex-cli", sandbox_options(box));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->installedByInstaller);
  EXPECT_EQ(box.count("npm " + kNpmArgs), 2u);
}

TEST(OpenAgentInstall, AllAttemptsFailReportsTheLoginShellsError) {
  Sandbox box;
  box.put_bin_on_login_path();
  box.program("npm", "echo \"npm ERR! $3 unreachable\" >&2; exit 1");
  const auto result = open_agent_install("codex-cli", sandbox_options(box));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "通过 npm 安装 Codex CLI 失败: /bin/sh exited with exit status: 1: npm ERR! @openai/codex unreachable\n");
  EXPECT_EQ(box.count("npm " + kNpmArgs), 3u);
}

TEST(OpenAgentInstall, HangingNpmHitsTheLimitEachTime) {
  Sandbox box;
  box.put_bin_on_login_path();
  box.program("npm", "exec /bin/sleep 3");
  auto options = sandbox_options(box);
  options.npm_attempt_ms = 150;
  const auto result = open_agent_install("codex-cli", options);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "通过 npm 安装 Codex CLI 失败: Command timed out: /bin/sh");
  // Each attempt was left running at its limit; on a loaded machine the last may reach npm only now.
  test_util::eventually([&] { return box.count("npm " + kNpmArgs) >= 3u; });
  EXPECT_EQ(box.count("npm " + kNpmArgs), 3u);
}

TEST(OpenAgentInstall, UnsupportedLoginShellEndsAfterTwoAttempts) {
  Sandbox box;
  box.put_bin_on_login_path();
  const fs::path shells = box.root() / "shells";
  const fs::path fish = box.program("fish", "exit 0", shells);
  ScopedEnv shell("SHELL", fish.string());
  box.program("npm", "exit 1");
  const auto result = open_agent_install("codex-cli", sandbox_options(box));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "通过 npm 安装 Codex CLI 失败: Unsupported login shell for npm install: " + fish.string());
  EXPECT_EQ(box.count("npm " + kNpmArgs), 2u);
  EXPECT_EQ(box.count("fish"), 0u);
}

TEST(OpenAgentInstall, LoginShellFromShellVariableRunsTheQuotedScript) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "/bin/bash is not installed";
  Sandbox box;
  box.put_bin_on_login_path();
  const fs::path shells = box.root() / "shells";
  box.program("bash", "exec /bin/bash \"$@\"", shells);
  ScopedEnv shell("SHELL", (shells / "bash").string());
  // Fails until the login shell runs it: only that shell's environment has the marker.
  write_file(box.home() / ".bash_profile", ". ~/.profile\nexport FROM_LOGIN=1\n");
  box.program("npm", "[ \"$FROM_LOGIN\" = 1 ] || exit 1");
  const auto result = open_agent_install("codex-cli", sandbox_options(box));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(box.count("bash -lic 'npm' install -g '@openai/codex' --registry 'https://registry.npmmirror.com'"), 1u);
  EXPECT_EQ(box.count("npm " + kNpmArgs), 3u);
}
