#include "agents/env_conflicts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agents/records.h"
#include "detect_fixture.h"

using namespace agents;
using namespace detect_test;

namespace {

const std::vector<std::string_view> kOpenai = {"OPENAI"};
const std::vector<std::string_view> kAnthropic = {"ANTHROPIC"};

struct Found {
  std::string name, value, path;
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& f) {
  return out << f.name << "=" << f.value << " @" << f.path;
}

std::vector<Found> scan_text(const Sandbox& box, const std::string& text,
                             const std::vector<std::string_view>& words = kOpenai) {
  const fs::path file = box.home() / ".zshrc";
  write_file(file, text);
  std::vector<agents::EnvConflict> out;
  scan_startup_file(file, words, out);
  std::vector<Found> found;
  for (const auto& c : out) {
    EXPECT_EQ(c.sourceType, "file");
    found.push_back({c.varName, c.varValue, c.sourcePath.substr(file.string().size())});
  }
  return found;
}

// Records of the conflict scan whose source is this process or the sandbox's HOME (the machine's
// own /etc files are left out).
std::vector<agents::EnvConflict> scan_of(const Sandbox& box, std::string_view id) {
  auto all = detect_agent_env_conflicts(id);
  EXPECT_TRUE(all.ok());
  std::vector<agents::EnvConflict> ours;
  for (auto& c : *all)
    if (c.sourceType == "system" || c.sourcePath.rfind(box.home().string(), 0) == 0) ours.push_back(c);
  return ours;
}

}  // namespace

TEST(MaskSecret, ShowsAtMostTheEndsOfLongValues) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "******"},
      {"abc", "******"},
      {"abcdefgh", "******"},
      {"abcdefghi", "abcd...fghi"},
      {"  abcdefgh \t", "******"},  // trimmed before counting
      {"\u00a0abcdefghi\u3000", "abcd...fghi"},
      {"密钥密钥密钥密钥", "******"},  // 8 characters, 24 bytes
      {"密钥密钥密钥密钥密", "密钥密钥...钥密钥密"},
      {"sk-belvo-0123456789abcdef", "sk-b...cdef"},
      {"a😀b😀c😀d😀e", "a😀b😀...😀d😀e"},
  };
  for (const auto& [value, masked] : cases) EXPECT_EQ(mask_secret(value), masked) << value;
}

TEST(EnvNameMatches, ContainmentIgnoringAsciiCase) {
  EXPECT_TRUE(env_name_matches("azure_openai_endpoint", kOpenai));
  EXPECT_TRUE(env_name_matches("OPENAI", kOpenai));
  EXPECT_TRUE(env_name_matches("x-OpenAi", kOpenai));
  EXPECT_FALSE(env_name_matches("OPEN_AI_KEY", kOpenai));
  EXPECT_FALSE(env_name_matches("OPENAI_API_KEY", kAnthropic));
  EXPECT_FALSE(env_name_matches("OPENAI_API_KEY", {}));
  EXPECT_FALSE(env_name_matches("ｏｐｅｎａｉ_KEY", kOpenai));  // only a-z are folded
  EXPECT_TRUE(env_name_matches("ÖOPENAI", kOpenai));
}

TEST(ScanStartupFile, LineRules) {
  Sandbox box;
  const std::string text =
      "# OPENAI_API_KEY=commented-out-key\n"                     // 1: comment
      "export OPENAI_MODEL=\"gpt-test-model\"\n"                 // 2
      "   \t\n"                                                  // 3: blank
      "export  OPENAI_BASE_URL = 'https://example.test/v1'  \n"  // 4: two blanks after export
      "setenv OPENAI_ORG value\n"                                // 5: no "="
      "alias openai=x\n"                                         // 6: name "alias openai" holds the word
      "alias x=OPENAI_KEY_VALUE\n"                               // 7: name does not
      "OPENAI_SHORT='abcde'\n"                                   // 8
      "OPENAI_NESTED=\"'nested-value'\"\n"                       // 9: single quotes inside double
      "OPENAI_OTHER='\"kept-quotes\"'\n"                         // 10: double quotes inside single
      "OPENAI_COMMENTED=value-here # trailing comment\n"         // 11: the comment stays in the value
      "OPENAI_EMPTY=\"\"\n"                                      // 12: empty after unquoting
      "OPENAI_NINE=abcdefghi\n"                                  // 13
      "OPENAI_EIGHT=abcdefgh\n"                                  // 14
      "export\tOPENAI_TAB=tab-separated-value\n"                 // 15: only "export " is removed
      "openai_api_key=sk-lower-case-name\n"                      // 16
      "OPENAI_UTF8=密钥密钥密钥密钥密\n"                         // 17
      "OPENAI_EQ=a=b=c=d=e=f\n"                                  // 18: split at the first "="
      "ANTHROPIC_API_KEY=sk-ant-0123456789\n"                    // 19: other provider
      "OPENAI_LAST=no-final-line-feed";                          // 20
  const std::vector<Found> expected = {
      {"OPENAI_MODEL", "gpt-...odel", ":2"},      {"OPENAI_BASE_URL", "http...t/v1", ":4"},
      {"alias openai", "******", ":6"},           {"OPENAI_SHORT", "******", ":8"},
      {"OPENAI_NESTED", "nest...alue", ":9"},     {"OPENAI_OTHER", "\"kep...tes\"", ":10"},
      {"OPENAI_COMMENTED", "valu...ment", ":11"}, {"OPENAI_NINE", "abcd...fghi", ":13"},
      {"OPENAI_EIGHT", "******", ":14"},          {"export\tOPENAI_TAB", "tab-...alue", ":15"},
      {"openai_api_key", "sk-l...name", ":16"},   {"OPENAI_UTF8", "密钥密钥...钥密钥密", ":17"},
      {"OPENAI_EQ", "a=b=...=e=f", ":18"},        {"OPENAI_LAST", "no-f...feed", ":20"},
  };
  EXPECT_EQ(scan_text(box, text), expected);
}

TEST(ScanStartupFile, LineEndsAndNumbering) {
  Sandbox box;
  const std::vector<Found> expected = {{"OPENAI_A", "******", ":2"}, {"OPENAI_B", "******", ":4"}};
  EXPECT_EQ(scan_text(box, "x=1\nOPENAI_A=1\n\nOPENAI_B=2\n"), expected);
  EXPECT_EQ(scan_text(box, "x=1\r\nOPENAI_A=1\r\n\r\nOPENAI_B=2\r\n"), expected);
  EXPECT_EQ(scan_text(box, "x=1\r\nOPENAI_A=1\n\r\nOPENAI_B=2"), expected);
  // A lone carriage return is no line end.
  EXPECT_EQ(scan_text(box, "x=1\rOPENAI_A=1\n"), (std::vector<Found>{}));
}

TEST(ScanStartupFile, UnreadableFilesAreSkipped) {
  Sandbox box;
  const fs::path rc = box.home() / ".bashrc";
  std::vector<agents::EnvConflict> out;

  write_file(rc, "OPENAI_API_KEY=sk-0123456789\n\xff\n");  // not UTF-8: the whole file is skipped
  scan_startup_file(rc, kOpenai, out);
  fs::remove(rc);
  fs::create_directory(rc);  // a folder in its place
  scan_startup_file(rc, kOpenai, out);
  fs::remove(rc);
  ASSERT_EQ(::mkfifo(rc.c_str(), 0600), 0);  // a pipe nobody writes to must not block the scan
  scan_startup_file(rc, kOpenai, out);
  scan_startup_file(box.home() / ".missing", kOpenai, out);
  EXPECT_TRUE(out.empty());
}

TEST(StartupFiles, SevenFilesInOrder) {
  ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(startup_files(),
            (std::vector<fs::path>{"/home/u/.bashrc", "/home/u/.bash_profile", "/home/u/.zshrc", "/home/u/.zprofile",
                                   "/home/u/.profile", "/etc/profile", "/etc/bashrc"}));
}

TEST(DetectAgentEnvConflicts, ProcessEnvironmentFirstThenFilesInOrder) {
  Sandbox box;
  write_file(box.home() / ".profile", "export OPENAI_API_KEY=sk-from-profile-123\n");
  write_file(box.home() / ".bashrc", "\n\nOPENAI_API_KEY=\"sk-from-bashrc-456\"\r\n");
  write_file(box.home() / ".zshrc", "ANTHROPIC_AUTH_TOKEN=sk-ant-789abcdef\n");
  ScopedEnv a("azure_openai_endpoint", "https://example.openai.azure.com");
  ScopedEnv blank("OPENAI_BLANK", "  \t ");
  ScopedEnv b("OPENAI_API_KEY", "  sk-env-value-0000  ");
  ScopedEnv other("ANTHROPIC_BASE_URL", "https://api.kavuro.com");

  std::vector<std::string> lines;
  for (const auto& c : scan_of(box, "codex-desktop"))
    lines.push_back(c.varName + "|" + c.varValue + "|" + c.sourceType + "|" + c.sourcePath);
  const std::string home = box.home().string();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "azure_openai_endpoint|http....com|system|Process Environment",
                       "OPENAI_API_KEY|sk-e...0000|system|Process Environment",
                       "OPENAI_API_KEY|sk-f...-456|file|" + home + "/.bashrc:3",
                       "OPENAI_API_KEY|sk-f...-123|file|" + home + "/.profile:1",
                   }));

  const auto claude = scan_of(box, "claude-cli");
  ASSERT_EQ(claude.size(), 2u);
  EXPECT_EQ(claude[0].varName, "ANTHROPIC_BASE_URL");
  EXPECT_EQ(claude[1].sourcePath, home + "/.zshrc:1");
}

TEST(DetectAgentEnvConflicts, InvalidUtf8InTheEnvironmentIsDecodedWithReplacement) {
  Sandbox box;
  ScopedEnv odd("OPENAI_\xff", "sk-\xfe\xfe-0123456789");
  const auto found = scan_of(box, "codex-cli");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].varName, "OPENAI_\uFFFD");
  EXPECT_EQ(found[0].varValue, "sk-\uFFFD...6789");
  EXPECT_NO_THROW(support::to_json(std::vector<agents::EnvConflict>(found)));
}

TEST(DetectAgentEnvConflicts, UnknownIdAndEmptyAnswer) {
  Sandbox box;
  for (const std::string id : {"codex", "OPENAI", "claude-cli\n", ""}) {
    const auto result = detect_agent_env_conflicts(id);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Unsupported agent: " + id);
  }
  EXPECT_TRUE(scan_of(box, "claude-desktop").empty());
  EXPECT_EQ(support::to_json(std::vector<agents::EnvConflict>{}), "[]");
}
