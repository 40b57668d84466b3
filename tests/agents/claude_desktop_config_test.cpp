/*
 * Tests the desktop app's gateway setup, which spans four JSON files under Library/Application
 * Support: the first-party config, the gateway-mode config, a profile named by a fixed id, and the
 * _meta.json index. Connect sets deploymentMode "3p" in both configs, writes the profile with key,
 * base URL and model list, adds one index entry and applies it. It reports the first backup in
 * file order. Disconnect sets "1p", strips the gateway members from enterpriseConfig, deletes the
 * profile, removes the entry and moves appliedId if needed. The existence check accepts a gateway
 * profile at the service host or an index entry with the fixed id.
 */
#include "agents/claude_desktop_config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_files_fixture.h"

using namespace agents;
using nlohmann::json;

namespace {

// The fixed profile id: it names the profile file and is the id of the entry connect adds to the
// index.
constexpr char kId[] = "00000000-0000-4000-8000-000000157210";
const std::string kBase = "Library/Application Support/";
const std::string kDesktop = kBase + "Claude/claude_desktop_config.json";
const std::string kGateway = kBase + "Claude-3p/claude_desktop_config.json";
const std::string kProfile = kBase + "Claude-3p/configLibrary/" + kId + ".json";
const std::string kIndex = kBase + "Claude-3p/configLibrary/_meta.json";
constexpr char kOrigin[] = "https://api.kavuro.com";

// A missing file yields a null json value, so comparing it fails the test instead of throwing;
// malformed text still throws from parse.
json read_json(const TempHome& home, const std::string& relative) {
  const auto text = home.read(relative);
  return text ? json::parse(*text) : json();
}

}  // namespace

// The requested model is trimmed and put first, followed by the fixed list without a duplicate.
// For example, "claude-opus-4-7" moves to the front and leaves four entries. An empty or
// whitespace-only model adds nothing.
TEST(ClaudeDesktopProfile, ModelList) {
  struct Case {
    std::string model;
    std::vector<std::string> models;
  };
  const std::vector<Case> cases = {
      {" claude-sonnet-4-6 ",
       {"claude-sonnet-4-6", "claude-haiku-4-5", "claude-opus-4-8", "claude-opus-4-7", "claude-opus-4-6"}},
      {"claude-opus-4-7", {"claude-opus-4-7", "claude-haiku-4-5", "claude-opus-4-8", "claude-opus-4-6"}},
      {"", {"claude-haiku-4-5", "claude-opus-4-8", "claude-opus-4-7", "claude-opus-4-6"}},
      {" \t", {"claude-haiku-4-5", "claude-opus-4-8", "claude-opus-4-7", "claude-opus-4-6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    // claude_gateway_profile builds the profile object in memory, so this test touches no files.
    EXPECT_EQ(claude_gateway_profile(kOrigin, "sk", c.model)["inferenceModels"], json(c.models));
  }
}

// Each file starts in an awkward state: the desktop config is an array and gets replaced, the
// gateway config has members of the user's that must stay, and the index already lists two
// profiles and applies "b".
TEST(ClaudeDesktopConnect, WritesModesProfileAndIndex) {
  TempHome home;
  home.write(kDesktop, "[\"not an object\"]");
  home.write(kGateway, "{\"enterpriseConfig\": {\"other\": 1}, \"keep\": true}");
  home.write(kIndex, R"({"entries": [{"id": "a", "name": "A"}, {"id": "b"}], "appliedId": "b"})");
  // The trailing slash is written as given into inferenceGatewayBaseUrl below, while the reported
  // apiBaseUrl still gets a single slash before v1.
  const auto result = install_claude_desktop_config("https://api.kavuro.com/", "sk-belvo-1", "claude-sonnet-4-6");
  ASSERT_TRUE(result) << result.error();

  EXPECT_EQ(home.read(kDesktop), "{\n  \"deploymentMode\": \"3p\"\n}\n");
  EXPECT_EQ(read_json(home, kGateway),
            json::parse(R"({"deploymentMode": "3p", "enterpriseConfig": {"other": 1}, "keep": true})"));
  // Exact bytes: keys sorted, two-space indent, final line feed, egress open to any host, the mode
  // chooser disabled and bearer auth.
  EXPECT_EQ(home.read(kProfile), std::string(R"({
  "coworkEgressAllowedHosts": [
    "*"
  ],
  "disableDeploymentModeChooser": true,
  "inferenceGatewayApiKey": "sk-belvo-1",
  "inferenceGatewayAuthScheme": "bearer",
  "inferenceGatewayBaseUrl": "https://api.kavuro.com/",
  "inferenceModels": [
    "claude-sonnet-4-6",
    "claude-haiku-4-5",
    "claude-opus-4-8",
    "claude-opus-4-7",
    "claude-opus-4-6"
  ],
  "inferenceProvider": "gateway"
}
)"));
  EXPECT_EQ(read_json(home, kIndex),
            json::parse(std::string(R"({"appliedId": ")") + kId + R"(", "entries": [{"id": "a", "name": "A"},
                        {"id": "b"}, {"id": ")" +
                        kId + R"(", "name": "Kavuro"}]})"));
  EXPECT_EQ(result->configPath, home.path(kProfile).string());
  EXPECT_EQ(result->apiBaseUrl, "https://api.kavuro.com/v1");
  EXPECT_EQ(result->envPersistence, std::vector<std::string>{"Claude Desktop 3P gateway profile"});
  ASSERT_TRUE(result->backupPath);
  // The desktop config is the first of the files to be backed up, so its backup is the one
  // reported, even though the later files got backups too.
  EXPECT_EQ(result->backupPath->rfind(home.path(kDesktop).string() + ".kavuro-backup-", 0), 0u)
      << "the first backup in file order";
  EXPECT_TRUE(claude_desktop_config_exists());

  // Connecting again keeps one entry of ours and the first backups.
  const auto again = install_claude_desktop_config(kOrigin, "sk-belvo-2", "claude-opus-4-7");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->backupPath, result->backupPath);
  EXPECT_EQ(read_json(home, kIndex)["entries"].size(), 3u);
  EXPECT_EQ(read_json(home, kProfile)["inferenceGatewayApiKey"], "sk-belvo-2");
}

// With only the index on disk, the first and only backup is the index's. Its non-array entries is
// replaced by an array that holds just our entry, and the unrelated member "other" stays.
TEST(ClaudeDesktopConnect, IndexEntriesNotAnArrayAndBackupOfLaterFile) {
  TempHome home;
  home.write(kIndex, R"({"entries": "broken", "other": 1})");
  const auto result = install_claude_desktop_config(kOrigin, "sk", "m");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_json(home, kIndex),
            json::parse(std::string(R"({"appliedId": ")") + kId + R"(", "entries": [{"id": ")" + kId +
                        R"(", "name": "Kavuro"}], "other": 1})"));
  ASSERT_TRUE(result->backupPath);
  EXPECT_EQ(result->backupPath->rfind(home.path(kIndex).string() + ".kavuro-backup-", 0), 0u);
}

// A parse failure in the first file aborts before anything else is written: that file keeps its
// bytes and no profile appears.
TEST(ClaudeDesktopConnect, UnparsableConfigFails) {
  TempHome home;
  home.write(kDesktop, "{deploymentMode: ");
  const auto result = install_claude_desktop_config(kOrigin, "sk", "m");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("Could not parse JSON config " + home.path(kDesktop).string() + ": ", 0), 0u);
  EXPECT_EQ(home.read(kDesktop), "{deploymentMode: ");
  EXPECT_FALSE(home.exists(kProfile));
}

// Removing our entry keeps foreign entries of any shape. When appliedId named ours, it moves to
// the first remaining entry whose id is a string: "a" here, skipping 7 and {"id": 3}. With no such
// entry appliedId is removed, and an appliedId naming another profile is left as it is.
TEST(ClaudeDesktopDisconnect, IndexCases) {
  struct Case {
    const char* name;
    std::string before;
    json after;
  };
  const std::string ours = std::string(R"({"id": ")") + kId + R"(", "name": "Kavuro"})";
  const std::vector<Case> cases = {
      {"two other profiles: the first remaining one is applied",
       R"({"entries": [7, {"id": 3}, {"id": "a"}, )" + ours + R"(, {"id": "b"}], "appliedId": ")" + kId + "\"}",
       json::parse(R"({"entries": [7, {"id": 3}, {"id": "a"}, {"id": "b"}], "appliedId": "a"})")},
      {"only ours: entries empty, appliedId gone", R"({"entries": [)" + ours + R"(], "appliedId": ")" + kId + "\"}",
       json::parse(R"({"entries": []})")},
      {"appliedId naming another profile stays", R"({"entries": [)" + ours + R"(, {"id": "x"}], "appliedId": "y"})",
       json::parse(R"({"entries": [{"id": "x"}], "appliedId": "y"})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    home.write(kIndex, c.before);
    const auto result = restore_claude_desktop_config();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->restored);
    EXPECT_EQ(read_json(home, kIndex), c.after);
  }
}

// The gateway config holds the five gateway members connect sets, plus managedMcp of the user's;
// disconnect must strip exactly those five.
TEST(ClaudeDesktopDisconnect, AfterConnect) {
  TempHome home;
  home.write(kGateway, R"({"enterpriseConfig": {"disableDeploymentModeChooser": true, "inferenceGatewayApiKey": "k",
    "inferenceGatewayAuthScheme": "bearer", "inferenceGatewayBaseUrl": "u", "inferenceProvider": "gateway",
    "managedMcp": 1}})");
  ASSERT_TRUE(install_claude_desktop_config(kOrigin, "sk", "m"));
  const auto result = restore_claude_desktop_config();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->restored);
  // configPath names the profile even though disconnect has just deleted it.
  EXPECT_EQ(result->configPath, home.path(kProfile).string());
  EXPECT_FALSE(result->backupPath);
  EXPECT_EQ(read_json(home, kDesktop), json::parse(R"({"deploymentMode": "1p"})"));
  EXPECT_EQ(read_json(home, kGateway),
            json::parse(R"({"deploymentMode": "1p", "enterpriseConfig": {"managedMcp": 1}})"));
  EXPECT_FALSE(home.exists(kProfile));
  EXPECT_EQ(read_json(home, kIndex), json::parse(R"({"entries": []})"));
  EXPECT_FALSE(claude_desktop_config_exists());
  // Disconnect deletes no backups; the one taken of the gateway-mode config on connect is still
  // there.
  EXPECT_EQ(home.backups(kBase + "Claude-3p").size(), 1u) << "the backup of the gateway-mode config stays";
}

// An enterpriseConfig that the removal leaves empty is dropped entirely.
TEST(ClaudeDesktopDisconnect, EnterpriseConfigEmptiedGoes) {
  TempHome home;
  home.write(kGateway, R"({"enterpriseConfig": {"inferenceProvider": "gateway"}})");
  ASSERT_TRUE(restore_claude_desktop_config());
  EXPECT_EQ(read_json(home, kGateway), json::parse(R"({"deploymentMode": "1p"})"));
}

// With no files, disconnect still writes both configs with "1p" and an empty index, yet reports
// restored false. A single existing desktop config is enough for restored to be true.
TEST(ClaudeDesktopDisconnect, RestoredFlag) {
  {
    SCOPED_TRACE("none of the four files");
    TempHome home;
    const auto result = restore_claude_desktop_config();
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->restored);
    EXPECT_EQ(home.read(kDesktop), "{\n  \"deploymentMode\": \"1p\"\n}\n");
    EXPECT_EQ(home.read(kGateway), "{\n  \"deploymentMode\": \"1p\"\n}\n");
    EXPECT_EQ(home.read(kIndex), "{\n  \"entries\": []\n}\n");
  }
  {
    SCOPED_TRACE("only the desktop config");
    TempHome home;
    home.write(kDesktop, "{}");
    const auto result = restore_claude_desktop_config();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->restored);
  }
}

// The check returns a bool and never fails. A profile counts only with provider "gateway" and a
// base URL at the service host. An index entry with the fixed id counts even without a profile,
// while a broken profile next to an index of other entries does not.
TEST(ClaudeDesktopExists, ProfileOrIndex) {
  struct Case {
    const char* name;
    std::optional<std::string> profile;
    std::optional<std::string> index;
    bool exists;
  };
  const std::vector<Case> cases = {
      {"gateway profile at the service, no index",
       R"({"inferenceProvider": "gateway", "inferenceGatewayBaseUrl": "https://api.kavuro.com"})", std::nullopt, true},
      {"gateway profile at another host",
       R"({"inferenceProvider": "gateway", "inferenceGatewayBaseUrl": "https://gw.example.com"})", std::nullopt, false},
      {"not a gateway profile", R"({"inferenceProvider": "x", "inferenceGatewayBaseUrl": "https://api.kavuro.com"})",
       std::nullopt, false},
      {"index lists our entry", std::nullopt, std::string(R"({"entries": [{"id": ")") + kId + "\"}]}", true},
      {"index lists other entries, broken profile", "{", R"({"entries": [{"id": "a"}]})", false},
      {"nothing", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    if (c.profile) home.write(kProfile, *c.profile);
    if (c.index) home.write(kIndex, *c.index);
    EXPECT_EQ(claude_desktop_config_exists(), c.exists);
  }
}
