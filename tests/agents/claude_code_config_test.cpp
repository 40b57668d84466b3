/*
 * Tests connect and disconnect for the agent's JSON5 settings.json under a temporary home. Connect
 * reads the file leniently (comments, unquoted keys, trailing commas), keeps the user's members,
 * adds four env members, and writes sorted keys with two-space indents. It backs up the prior file
 * once, and reuses that backup on later connects. Unreadable or unparsable input fails with a
 * message that starts with the file path, and leaves the file and the backups untouched.
 * Disconnect removes ten env members and three top-level members, and drops an env that the
 * removal empties. When nothing matches, it writes nothing, which the tests check with an
 * unchanged inode.
 */
#include "agents/claude_code_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_files_fixture.h"

using namespace agents;

namespace {

// Relative to the temporary home; configPath and the backup checks resolve it through home.path.
constexpr char kSettings[] = ".claude/settings.json";
// Used as the origin in most cases; every case still expects the same apiBaseUrl, which is this
// origin with /v1 appended.
constexpr char kOrigin[] = "https://api.kavuro.com";

}  // namespace

TEST(ClaudeCodeConnect, GoldenFiles) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string origin;
    std::string after;
  };
  // The env body that connect adds, exactly as written: keys sorted, four-space indent, no
  // trailing comma. Cases splice the user's own members before or after it, in key order.
  const std::string four_members =
      "    \"ANTHROPIC_AUTH_TOKEN\": \"sk-belvo-1\",\n"
      "    \"ANTHROPIC_BASE_URL\": \"https://api.kavuro.com\",\n"
      "    \"ANTHROPIC_DEFAULT_SONNET_MODEL\": \"claude-sonnet-4-6\",\n"
      "    \"ANTHROPIC_MODEL\": \"claude-sonnet-4-6\"";
  // The trailing-slash case rebuilds four_members with only the base URL line swapped, so the
  // slash survives in the file. The user's case keeps ANTHROPIC_API_KEY and PATH, replaces
  // ANTHROPIC_MODEL 'old', and loses the leading comment. A string env, an array top level and a
  // blank file are all replaced by a fresh object, but the string-env case keeps its other member
  // "a".
  const std::vector<Case> cases = {
      {"no settings file", std::nullopt, kOrigin, "{\n  \"env\": {\n" + four_members + "\n  }\n}\n"},
      {"origin with a trailing slash is written unchanged", std::nullopt, "https://api.kavuro.com/",
       "{\n  \"env\": {\n" + four_members.substr(0, four_members.find("\"ANTHROPIC_BASE_URL\"")) +
           "\"ANTHROPIC_BASE_URL\": \"https://api.kavuro.com/\",\n" +
           four_members.substr(four_members.find("    \"ANTHROPIC_DEFAULT")) + "\n  }\n}\n"},
      {"the user's own env members stay; comments go",
       "// mine\n{theme: 'dark', env: {PATH: '/bin', ANTHROPIC_API_KEY: 'sk-own', ANTHROPIC_MODEL: 'old',},}", kOrigin,
       "{\n  \"env\": {\n    \"ANTHROPIC_API_KEY\": \"sk-own\",\n" + four_members +
           ",\n    \"PATH\": \"/bin\"\n  },\n"
           "  \"theme\": \"dark\"\n}\n"},
      {"env that is a string", "{\"env\": \"oops\", \"a\": 1}", kOrigin,
       "{\n  \"a\": 1,\n  \"env\": {\n" + four_members + "\n  }\n}\n"},
      {"top level that is not an object", "[1, 2]", kOrigin, "{\n  \"env\": {\n" + four_members + "\n  }\n}\n"},
      {"blank file", " \n", kOrigin, "{\n  \"env\": {\n" + four_members + "\n  }\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    // A nullopt before means no file at all; the backup expectation below depends on this.
    if (c.before) home.write(kSettings, *c.before);
    const auto result = install_claude_code_config(c.origin, "sk-belvo-1", "claude-sonnet-4-6");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(home.read(kSettings), c.after);
    EXPECT_EQ(result->configPath, home.path(kSettings).string());
    EXPECT_EQ(result->apiBaseUrl, "https://api.kavuro.com/v1");
    EXPECT_EQ(result->envPersistence, std::vector<std::string>{"~/.claude/settings.json env"});
    // A backup exists exactly when a file existed before, including the blank and wrong-shape
    // files. It holds the original bytes, not the reformatted ones.
    EXPECT_EQ(result->backupPath.has_value(), c.before.has_value());
    if (c.before) {
      EXPECT_EQ(home.read(*result->backupPath), *c.before);
    }
  }
}

// Both cases must fail before any backup is taken: the error prefix names the stage (parse or
// read) and the path, the file keeps its bytes, and .claude holds no backup.
TEST(ClaudeCodeConnect, UnusableSettingsAreLeftAlone) {
  struct Case {
    const char* name;
    std::string before;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"not JSON5", "{\"env\": {", "Could not parse JSON config "},
      {"not UTF-8", "{\"a\": \"\xfe\"}", "Could not read "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    home.write(kSettings, c.before);
    const auto result = install_claude_code_config(kOrigin, "sk", "m");
    ASSERT_FALSE(result);
    // rfind with position 0 is a starts-with test; only the prefix up to ": " is fixed, and the
    // parser's own detail follows it.
    EXPECT_EQ(result.error().rfind(c.message_start + home.path(kSettings).string() + ": ", 0), 0u) << result.error();
    EXPECT_EQ(home.read(kSettings), c.before);
    EXPECT_TRUE(home.backups(".claude").empty());
  }
  TempHome home;
  // With .claude as a regular file, reading settings.json fails as a read error; the file is not
  // treated as missing.
  home.write(".claude", "a file where the directory belongs");
  const auto result = install_claude_code_config(kOrigin, "sk", "m");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("Could not read " + home.path(kSettings).string() + ": ", 0), 0u) << result.error();
}

// The second connect must not back up the first connect's output: both results point to one backup
// file, and it still holds the user's original text.
TEST(ClaudeCodeConnect, SecondConnectReusesTheFirstBackup) {
  TempHome home;
  home.write(kSettings, "{\"a\": 1}");
  const auto first = install_claude_code_config(kOrigin, "sk", "m1");
  const auto second = install_claude_code_config(kOrigin, "sk", "m2");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->backupPath, second->backupPath);
  EXPECT_EQ(home.backups(".claude").size(), 1u);
  EXPECT_EQ(home.read(*second->backupPath), "{\"a\": 1}");
}

// Disconnect removes exactly the ten listed env members and the top-level apiBaseUrl, primaryModel
// and smallFastModel. A user's ANTHROPIC_API_KEY, PATH and theme survive. An env that was already
// empty is not a change, so that case writes nothing and reports restored false. A non-object env
// or top level is likewise left alone.
TEST(ClaudeCodeDisconnect, GoldenFiles) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    bool restored;
  };
  const std::vector<Case> cases = {
      {"all ten env members and three top-level ones; the rest stays",
       R"({"apiBaseUrl": "x", "primaryModel": "p", "smallFastModel": "s", "theme": "dark", "env": {
          "ANTHROPIC_BASE_URL": 1, "ANTHROPIC_AUTH_TOKEN": 1, "ANTHROPIC_MODEL": 1, "ANTHROPIC_REASONING_MODEL": 1,
          "ANTHROPIC_DEFAULT_HAIKU_MODEL": 1, "ANTHROPIC_DEFAULT_HAIKU_MODEL_NAME": 1,
          "ANTHROPIC_DEFAULT_OPUS_MODEL": 1, "ANTHROPIC_DEFAULT_OPUS_MODEL_NAME": 1,
          "ANTHROPIC_DEFAULT_SONNET_MODEL": 1, "ANTHROPIC_DEFAULT_SONNET_MODEL_NAME": 1,
          "ANTHROPIC_API_KEY": "sk-own", "PATH": "/bin"}})",
       "{\n  \"env\": {\n    \"ANTHROPIC_API_KEY\": \"sk-own\",\n    \"PATH\": \"/bin\"\n  },\n  \"theme\": "
       "\"dark\"\n}\n",
       true},
      {"env emptied by the removal goes", R"({"env": {"ANTHROPIC_BASE_URL": "u"}, "a": 1})", "{\n  \"a\": 1\n}\n",
       true},
      {"empty env and nothing else of ours: nothing written", R"({"env": {}})", R"({"env": {}})", false},
      {"only a top-level primaryModel", "{primaryModel: 'x', /* c */}", "{}\n", true},
      {"env that is not an object", R"({"env": "s"})", R"({"env": "s"})", false},
      {"top level that is not an object", R"(["ANTHROPIC_BASE_URL"])", R"(["ANTHROPIC_BASE_URL"])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    home.write(kSettings, c.before);
    // Captured before disconnect so that, for cases with restored false, the unchanged inode shows
    // the file was not rewritten.
    const ino_t inode = home.inode(kSettings);
    const auto result = restore_claude_code_config();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->restored, c.restored);
    EXPECT_EQ(result->configPath, home.path(kSettings).string());
    // Disconnect never reports a backup path, whether or not it changed the file.
    EXPECT_FALSE(result->backupPath);
    EXPECT_EQ(home.read(kSettings), c.after);
    if (!c.restored) {
      EXPECT_EQ(home.inode(kSettings), inode);
    }
  }
}

// Connect added an env the user never had; disconnect empties it and so removes it entirely,
// leaving only the reformatted model member.
TEST(ClaudeCodeDisconnect, AfterConnectOnAFileWithoutEnv) {
  TempHome home;
  home.write(kSettings, "{\"model\": \"opus\"}");
  ASSERT_TRUE(install_claude_code_config(kOrigin, "sk", "m"));
  const auto result = restore_claude_code_config();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->restored);
  EXPECT_EQ(home.read(kSettings), "{\n  \"model\": \"opus\"\n}\n");
}

// A missing file is a successful no-op that does not even create .claude. A truncated file is a
// parse error that leaves the bytes as they were.
TEST(ClaudeCodeDisconnect, MissingOrBrokenFile) {
  {
    TempHome home;
    const auto result = restore_claude_code_config();
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->restored);
    EXPECT_FALSE(home.exists(".claude"));
  }
  {
    TempHome home;
    home.write(kSettings, "{env: ");
    const auto result = restore_claude_code_config();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("Could not parse JSON config " + home.path(kSettings).string() + ": ", 0), 0u);
    EXPECT_EQ(home.read(kSettings), "{env: ");
  }
}
