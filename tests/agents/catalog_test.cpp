/*
 * Tests the agent catalog: each id's display name, CLI command, config path below the home
 * directory and install URL. It also covers exact id matching, the default id, availability from a
 * CLI flag and a desktop flag, how the home directory is found from environment variables, and
 * lossy path-to-string conversion. Unknown ids fail for name and normalization, but still get a
 * config path and install URL.
 */
#include "agents/catalog.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_service/test_util.h"

using namespace agents;
namespace fs = std::filesystem;

using test_util::ScopedEnv;

// Unknown ids, including a case variant of a known id, fail both agent_name and normalize_agent_id
// with "Unsupported agent: " plus the id, and have no CLI command. They still get the default
// agent's config path and install URL. One desktop agent has a name but no CLI command.
TEST(AgentCatalog, FactsPerAgent) {
  struct Row {
    std::string id;
    std::optional<std::string> name;  // none: not an accepted id
    std::optional<std::string> cli;
    std::string config;  // below HOME
    std::string install_url;
  };
  const std::string gateway_profile =
      "Library/Application Support/Claude-3p/configLibrary/00000000-0000-4000-8000-000000157210.json";
  const std::vector<Row> rows = {
      {"codex-desktop", "Codex", "codex", ".codex/config.toml", "https://openai.com/codex"},
      {"codex-cli", "Codex CLI", "codex", ".codex/config.toml", "https://openai.com/codex"},
      {"claude-desktop", "Claude", std::nullopt, gateway_profile, "https://claude.ai/download"},
      {"claude-cli", "Claude Code", "claude", ".claude/settings.json",
       "https://docs.anthropic.com/en/docs/claude-code/setup"},
      {"gemini", std::nullopt, std::nullopt, ".codex/config.toml", "https://openai.com/codex"},
      {"Claude-cli", std::nullopt, std::nullopt, ".codex/config.toml", "https://openai.com/codex"},
  };
  // A fixed HOME lets each expected config path be written as an absolute string.
  ScopedEnv home("HOME", "/home/tester");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    const auto name = agent_name(row.id);
    const auto normalized = normalize_agent_id(row.id);
    if (row.name) {
      ASSERT_TRUE(name.ok());
      EXPECT_EQ(*name, *row.name);
      ASSERT_TRUE(normalized.ok());
      EXPECT_EQ(*normalized, row.id);
    } else {
      ASSERT_FALSE(name.ok());
      EXPECT_EQ(name.error(), "Unsupported agent: " + row.id);
      ASSERT_FALSE(normalized.ok());
      EXPECT_EQ(normalized.error(), "Unsupported agent: " + row.id);
    }
    EXPECT_EQ(agent_cli_command(row.id), row.cli);
    EXPECT_EQ(agent_config_path(row.id), fs::path("/home/tester/" + row.config));
    EXPECT_EQ(agent_install_url(row.id), row.install_url);
  }
}

// Ids are neither trimmed nor case-folded. The last entry is a valid id followed by a NUL, and as
// 10 bytes it is refused.
TEST(AgentCatalog, IdsAreMatchedExactly) {
  const std::vector<std::string> ids = {"",           "Codex-desktop", "CODEX-CLI", " codex-cli",
                                        "codex-cli ", "claude-cli\n",  "claude",    std::string("codex-cli\0", 10)};
  for (const std::string& id : ids) {
    const auto normalized = normalize_agent_id(id);
    ASSERT_FALSE(normalized.ok()) << id;
    EXPECT_EQ(normalized.error(), "Unsupported agent: " + id);
  }
}

TEST(AgentCatalog, DefaultIdIsCodexDesktop) {
  EXPECT_EQ(default_agent_id(), "codex-desktop");
  EXPECT_TRUE(normalize_agent_id(default_agent_id()).ok());
}

// CLI ids follow only the first flag and desktop ids only the second. An unknown id is available
// when either flag is set. With both flags false every id is unavailable, and with both true every
// id is available.
TEST(AgentCatalog, AvailabilityCountsTheFlagThatFitsTheAgent) {
  struct Row {
    std::string id;
    bool cli_only, desktop_only;  // the answer with just one of the two flags set
  };
  const std::vector<Row> rows = {
      {"codex-cli", true, false},      {"claude-cli", true, false}, {"codex-desktop", false, true},
      {"claude-desktop", false, true}, {"other", true, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(agent_runtime_available(row.id, true, false), row.cli_only) << row.id;
    EXPECT_EQ(agent_runtime_available(row.id, false, true), row.desktop_only) << row.id;
    EXPECT_FALSE(agent_runtime_available(row.id, false, false)) << row.id;
    EXPECT_TRUE(agent_runtime_available(row.id, true, true)) << row.id;
  }
}

// HOME wins whenever it is set, even when empty, and then the config path is relative. USERPROFILE
// is used only when HOME is unset, and "." when neither is set.
TEST(HomeDir, HomeThenUserProfileThenWorkingDirectory) {
  struct Row {
    std::optional<std::string> home, profile;
    std::string expected_home, expected_codex_config;
  };
  const std::vector<Row> rows = {
      {"/home/a", "/profile", "/home/a", "/home/a/.codex/config.toml"},
      {"", "/profile", "", ".codex/config.toml"},  // set but empty still counts as set
      {std::nullopt, "/profile", "/profile", "/profile/.codex/config.toml"},
      {std::nullopt, std::nullopt, ".", "./.codex/config.toml"},
  };
  for (const Row& row : rows) {
    ScopedEnv home("HOME", row.home);
    ScopedEnv profile("USERPROFILE", row.profile);
    EXPECT_EQ(home_dir().native(), row.expected_home);
    EXPECT_EQ(agent_config_path("codex-cli").native(), row.expected_codex_config);
  }
}

// Absence stays absent. Valid UTF-8 bytes pass through unchanged, and an invalid byte is replaced.
TEST(PathToString, DecodesLossilyAndKeepsAbsence) {
  EXPECT_EQ(path_to_string(std::nullopt), std::nullopt);
  EXPECT_EQ(path_to_string(fs::path("/home/\xE6\xB1\x89/a.json")), "/home/\xE6\xB1\x89/a.json");
  EXPECT_EQ(path_to_string(fs::path("/home/b\xFF"
                                    "c/x")),
            "/home/b\xEF\xBF\xBD"
            "c/x");
}
