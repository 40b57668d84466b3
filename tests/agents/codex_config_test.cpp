/*
 * Tests the text-level merge that puts the service's settings into the agent's config.toml as one
 * block between a start marker line and an end marker line, together with the key in auth.json.
 * Connect drops any earlier block, the service's provider tables with their bodies and the
 * competing top-level settings. It inserts the block after the top-level lines and before the
 * first table, and refuses with the file untouched if the result is not valid TOML with the block
 * at the top level. Only then does it write config.toml owner-only, back up each file once and
 * write auth.json. Disconnect removes the same pieces and the key and normalizes line ends. Golden
 * cases fix exact bytes, while seeded generators check the round trip on many texts.
 */
#include "agents/codex_config.h"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <random>
#include <string>
#include <vector>

#include "agent_files_fixture.h"
#include "agents/catalog.h"

using namespace agents;

namespace {

constexpr char kSite[] = "https://kavuro.com/";
constexpr char kBaseUrl[] = "https://api.kavuro.com/v1";
constexpr char kConfig[] = ".codex/config.toml";
constexpr char kAuth[] = ".codex/auth.json";

// The block as Codex gets it for model "gpt-5.5" and key "sk-belvo-1".
const std::string kBlock = R"(# >>> kavuro-codex
model = "gpt-5.5"
model_provider = "kavuro"

[model_providers.kavuro]
name = "Kavuro"
base_url = "https://api.kavuro.com/v1"
wire_api = "responses"
requires_openai_auth = true
supports_websockets = false
experimental_bearer_token = "sk-belvo-1"
# <<< kavuro-codex)";

// The defaults match the model and key baked into kBlock, so options() with no arguments must
// produce exactly that block.
agents::InstallOptions options(std::string model = "gpt-5.5", std::string key = "sk-belvo-1") {
  agents::InstallOptions o;
  o.siteUrl = kSite;
  o.apiKey = std::move(key);
  o.model = std::move(model);
  return o;
}

// Swaps only the quoted default model; 9 is the length of "\"gpt-5.5\"" with both quotes.
std::string block_with_model(const std::string& model) {
  std::string b = kBlock;
  b.replace(b.find("\"gpt-5.5\""), 9, "\"" + model + "\"");
  return b;
}

// Moves one character past each hit rather than past the whole needle, so overlapping matches are
// counted too.
std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

// The block has twelve lines, the two markers included, and no trailing line feed; callers add the
// line ends around it.
TEST(CodexBlock, TwelveLinesInOrder) { EXPECT_EQ(codex_managed_block("gpt-5.5", kBaseUrl, "sk-belvo-1"), kBlock); }

TEST(CodexConnect, GoldenFiles) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no config.toml
    std::string after;
  };
  // These pin down placement and removal. A blank line separates the block from its neighbours,
  // and the file ends in one line feed. model, model_provider, openai_base_url,
  // forced_login_method and experimental_bearer_token at the top level are dropped, while a
  // top-level base_url survives connect. Lines inside tables are kept. Any
  // [model_providers.kavuro] header, spaced or commented, goes with its body and sub-tables, CRLF
  // becomes LF, and an earlier block is replaced in place.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, kBlock + "\n"},
      {"empty file", "", kBlock + "\n"},
      {"model and approval policy, blank, one table",
       "model = \"o3\"\napproval_policy = \"never\"\n\n[profiles.fast]\nmodel = \"o4-mini\"\n",
       "approval_policy = \"never\"\n\n" + kBlock + "\n\n[profiles.fast]\nmodel = \"o4-mini\"\n"},
      {"top-level keys only", "approval_policy = \"never\"\nsandbox_mode = \"workspace-write\"",
       "approval_policy = \"never\"\nsandbox_mode = \"workspace-write\"\n\n" + kBlock + "\n"},
      {"starts with a table", "[tui]\nnotifications = true\n", kBlock + "\n\n[tui]\nnotifications = true\n"},
      {"every competing setting with blanks",
       "model = \"a\"\nmodel_provider = \"openai\"\nopenai_base_url = \"https://x\"\nforced_login_method = \"api\"\n"
       "experimental_bearer_token = \"t\"\nkeep = 1\n",
       "keep = 1\n\n" + kBlock + "\n"},
      {"base_url at the top level survives connect", "base_url = \"https://proxy.example/v1\"\n",
       "base_url = \"https://proxy.example/v1\"\n\n" + kBlock + "\n"},
      {"sub-table of the provider elsewhere",
       "# mine\n[model_providers.kavuro.headers]\nx = \"1\"\n\n[model_providers.other]\nname = \"Other\"\n"
       "[ model_providers.kavuro ] # old\nbase_url = \"old\"\n[[mcp]]\nname = \"m\"\n",
       "# mine\n\n" + kBlock + "\n\n[model_providers.other]\nname = \"Other\"\n[[mcp]]\nname = \"m\"\n"},
      {"competing line inside a table stays", "[profiles.p]\nmodel = \"x\"\n",
       kBlock + "\n\n[profiles.p]\nmodel = \"x\"\n"},
      {"carriage-return line ends", "approval_policy = \"never\"\r\n\r\n[tui]\r\nnotifications = true\r\n",
       "approval_policy = \"never\"\n\n" + kBlock + "\n\n[tui]\nnotifications = true\n"},
      {"an earlier block is replaced",
       "a = 1\n\n# >>> kavuro-codex\nmodel = \"old\"\nmodel_provider = \"kavuro\"\n\n[model_providers.kavuro]\n"
       "name = \"Kavuro\"\n# <<< kavuro-codex\n\n[t]\nb = 2\n",
       "a = 1\n\n" + kBlock + "\n\n[t]\nb = 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    if (c.before) home.write(kConfig, *c.before);
    const auto result = install_codex_native_config(options());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(home.read(kConfig), c.after);
    EXPECT_EQ(result->configPath, home.path(kConfig).string());
    EXPECT_EQ(result->apiBaseUrl, kBaseUrl);
    EXPECT_EQ(result->backupPath.has_value(), c.before.has_value());
    if (c.before) {
      // The backup is byte-identical to the file before connect, and its name is the config path
      // plus the backup suffix.
      EXPECT_EQ(home.read(*result->backupPath), *c.before) << "the backup holds the file as it was";
      EXPECT_EQ(result->backupPath->rfind(home.path(kConfig).string() + ".kavuro-backup-", 0), 0u);
    }
    EXPECT_EQ(home.read(kAuth), "{\n  \"OPENAI_API_KEY\": \"sk-belvo-1\"\n}\n");
    EXPECT_EQ(result->envPersistence, std::vector<std::string>{home.path(kAuth).string()});
    // Masked to the permission bits only; config.toml must be readable and writable by the owner
    // alone, since it holds the key.
    EXPECT_EQ(std::filesystem::status(home.path(kConfig)).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
}

// A second connect replaces the model inside the single block and takes no new backups. Each file
// keeps one, so .codex holds two, and both results report the same backups. auth.json is rewritten
// whole, so its earlier tokens member does not survive.
TEST(CodexConnect, TwiceWithAnotherModelKeepsOneBlockAndTheFirstBackups) {
  TempHome home;
  home.write(kConfig, "approval_policy = \"never\"\n");
  home.write(kAuth, "{\"tokens\": {\"id\": \"chatgpt\"}}");
  const auto first = install_codex_native_config(options("gpt-5.5"));
  ASSERT_TRUE(first) << first.error();
  const auto second = install_codex_native_config(options("gpt-5.4-mini"));
  ASSERT_TRUE(second) << second.error();

  EXPECT_EQ(home.read(kConfig), "approval_policy = \"never\"\n\n" + block_with_model("gpt-5.4-mini") + "\n");
  EXPECT_EQ(second->backupPath, first->backupPath);
  EXPECT_EQ(home.read(*second->backupPath), "approval_policy = \"never\"\n");
  EXPECT_EQ(home.backups(".codex").size(), 2u) << "one backup of each file";
  ASSERT_EQ(second->envPersistence.size(), 2u);
  EXPECT_EQ(second->envPersistence[0].rfind(
                "Original auth.json backup available at " + home.path(kAuth).string() + ".kavuro-backup-", 0),
            0u);
  EXPECT_EQ(second->envPersistence, first->envPersistence);
  EXPECT_EQ(home.read(kAuth), "{\n  \"OPENAI_API_KEY\": \"sk-belvo-1\"\n}\n") << "auth.json is written whole";
}

// The key and model go through basic-string escaping: a quote becomes \", a backslash \\, a tab \t
// and a line feed \n. Parsing the file must give back the exact originals, and auth.json carries
// JSON escapes for the same key.
TEST(CodexConnect, QuotesAndBackslashesAreEscapedAndTheFileParses) {
  TempHome home;
  const std::string model = "gpt \"5\" \\ x\ty";
  const std::string key = "sk-\"\\\n";
  const auto result = install_codex_native_config(options(model, key));
  ASSERT_TRUE(result) << result.error();
  const std::string text = *home.read(kConfig);
  EXPECT_NE(text.find("model = \"gpt \\\"5\\\" \\\\ x\\ty\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("experimental_bearer_token = \"sk-\\\"\\\\\\n\"\n"), std::string::npos) << text;
  const toml::table doc = toml::parse(text);
  EXPECT_EQ(doc["model"].value<std::string>(), model);
  EXPECT_EQ(doc["model_providers"]["kavuro"]["experimental_bearer_token"].value<std::string>(), key);
  EXPECT_EQ(home.read(kAuth), "{\n  \"OPENAI_API_KEY\": \"sk-\\\"\\\\\\n\"\n}\n");
}

// Validation runs on the merged text before any write. "model=" without blanks is not seen as
// competing, so model ends up defined twice. A file that is not TOML, a model no TOML string can
// hold, and a block landing inside a multi-line string are refused too. Each leaves config.toml as
// it was (or absent) and auth.json unwritten.
TEST(CodexConnect, RefusedMergeLeavesConfigUntouched) {
  struct Case {
    const char* name;
    std::string before;
    std::string model;
  };
  const std::vector<Case> cases = {
      {"model without blanks is not recognised and is defined twice", "model=\"o3\"\n[t]\nx = 1\n", "gpt-5.5"},
      {"the user's file is not TOML", "this is = = not toml\n", "gpt-5.5"},
      {"a character TOML strings cannot hold", "", "gpt\x7f"},
      // The first line starting with "[" lies inside a multi-line string: the block would land in the
      // string and connect nothing, although the text parses.
      {"block would land inside a multi-line string", "notes = \"\"\"\n[see the docs]\n\"\"\"\n", "gpt-5.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    // An empty before means config.toml does not exist at all, which the expected read below
    // mirrors with nullopt.
    if (!c.before.empty()) home.write(kConfig, c.before);
    const auto result = install_codex_native_config(options(c.model));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("Generated Codex config was invalid TOML: ", 0), 0u) << result.error();
    EXPECT_EQ(home.read(kConfig), c.before.empty() ? std::nullopt : std::optional<std::string>(c.before));
    EXPECT_FALSE(home.exists(kAuth)) << "nothing after the check ran";
  }
}

// Each failure stops at a different stage. A non-UTF-8 file gives an exact message with no backup
// and no auth.json, and a dangling .codex link fails at directory creation. A bad site URL fails
// before .codex is created. A directory at auth.json fails only after config.toml has been
// written.
TEST(CodexConnect, FilesThatCannotBeUsed) {
  {
    SCOPED_TRACE("config.toml not UTF-8");
    TempHome home;
    home.write(kConfig, "model = \"\xff\"\n");
    const auto result = install_codex_native_config(options());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not read " + home.path(kConfig).string() + ": file is not valid UTF-8 text");
    EXPECT_TRUE(home.backups(".codex").empty());
    EXPECT_FALSE(home.exists(kAuth));
  }
  {
    SCOPED_TRACE("the config directory is a dangling link");
    TempHome home;
    std::filesystem::create_symlink(home.path("nowhere/else"), home.path(".codex"));
    const auto result = install_codex_native_config(options());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("Could not create config dir: ", 0), 0u) << result.error();
  }
  {
    SCOPED_TRACE("site URL without an API base URL");
    TempHome home;
    auto o = options();
    o.siteUrl = "not a url";
    const auto result = install_codex_native_config(o);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("Invalid site URL: ", 0), 0u) << result.error();
    EXPECT_FALSE(home.exists(".codex"));
  }
  {
    // auth.json comes after config.toml: the command fails, config.toml keeps the new block.
    SCOPED_TRACE("auth.json is a directory");
    TempHome home;
    std::filesystem::create_directories(home.path(kAuth));
    const auto result = install_codex_native_config(options());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("Could not read " + home.path(kAuth).string() + ": ", 0), 0u) << result.error();
    EXPECT_EQ(home.read(kConfig), kBlock + "\n");
  }
}

// Disconnect also drops a top-level base_url, which connect keeps, and any
// [model_providers.kavuro.*] table with its body. The blank lines that framed the block go with
// it. Pure normalization (a final line feed added, trailing blank lines trimmed, CRLF to LF)
// counts as restored, and a file holding only the block becomes empty, not deleted.
TEST(CodexDisconnect, GoldenFiles) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    bool restored;
  };
  const std::vector<Case> cases = {
      {"block, provider tables and competing settings go; other providers stay",
       "base_url = \"https://proxy\"\nmodel=\"kept, no blanks\"\napproval_policy = \"never\"\n\n" + kBlock +
           "\n\n[model_providers.other]\nname = \"Other\"\n\n[model_providers.kavuro.extra]\nx = 1\n[profiles.p]\n"
           "model = \"inside a table\"\n",
       "model=\"kept, no blanks\"\napproval_policy = \"never\"\n[model_providers.other]\nname = \"Other\"\n\n"
       "[profiles.p]\nmodel = \"inside a table\"\n",
       true},
      {"normal form, nothing of the service", "a = 1\n\n[t]\nb = 2\n", "a = 1\n\n[t]\nb = 2\n", false},
      {"no final line feed", "a = 1", "a = 1\n", true},
      {"extra trailing blank lines", "a = 1\n\n\n", "a = 1\n", true},
      {"carriage-return line ends", "a = 1\r\n[t]\r\nb = 2\r\n", "a = 1\n[t]\nb = 2\n", true},
      {"only the block", kBlock + "\n", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    home.write(kConfig, c.before);
    // Only cases with restored false compare it afterwards, to show the file was not rewritten.
    const ino_t inode = home.inode(kConfig);
    const auto result = restore_codex_config();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->restored, c.restored);
    EXPECT_EQ(result->configPath, home.path(kConfig).string());
    EXPECT_FALSE(result->backupPath);
    EXPECT_EQ(home.read(kConfig), c.after);
    if (!c.restored) {
      EXPECT_EQ(home.inode(kConfig), inode) << "nothing was written";
    }
  }
}

// Only OPENAI_API_KEY is removed. A comment and trailing comma are tolerated and the rest is
// rewritten sorted, while a file left without members is deleted. A missing key, a non-object, a
// blank or a missing file is left as is with restored false, and disconnect never creates
// config.toml.
TEST(CodexDisconnect, AuthJson) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::optional<std::string> after;  // none: deleted
    bool restored;
  };
  const std::vector<Case> cases = {
      {"key and another member", "{\"z\": 1, // note\n \"OPENAI_API_KEY\": \"sk\", \"a\": true,}",
       "{\n  \"a\": true,\n  \"z\": 1\n}\n", true},
      {"only the key", "{\"OPENAI_API_KEY\": \"sk\"}", std::nullopt, true},
      {"no key", "{\"tokens\": {}}", "{\"tokens\": {}}", false},
      {"not an object", "[\"OPENAI_API_KEY\"]", "[\"OPENAI_API_KEY\"]", false},
      {"blank", "  \n", "  \n", false},
      {"missing", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    if (c.before) home.write(kAuth, *c.before);
    const auto result = restore_codex_config();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->restored, c.restored);
    EXPECT_EQ(home.read(kAuth), c.after);
    EXPECT_FALSE(home.exists(kConfig));
  }
}

// auth.json is parsed before config.toml is touched, so its parse error leaves the block in place.
TEST(CodexDisconnect, UnparsableAuthJsonFailsBeforeConfigIsTouched) {
  TempHome home;
  home.write(kAuth, "{not json");
  home.write(kConfig, kBlock + "\n");
  const auto result = restore_codex_config();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("Could not parse JSON config " + home.path(kAuth).string() + ": ", 0), 0u)
      << result.error();
  EXPECT_EQ(home.read(kConfig), kBlock + "\n");
}

// The markers count only as whole lines: the same text inside a quoted value is the user's (or the
// model's) and never ends or starts a block.
TEST(CodexMarkers, MarkerTextInsideAValueIsNotABlockEdge) {
  struct Case {
    const char* name;
    std::string model;
    std::string before;  // config.toml before connect
    std::string after;   // config.toml after disconnect
  };
  // Marker texts as quoted values at the top level and inside a table; connect and disconnect must
  // treat these lines as ordinary user lines.
  const std::string user =
      "notify = \"# <<< kavuro-codex\"\nhint = \"# >>> kavuro-codex\"\n"
      "[profiles.p]\nmodel = \"# <<< kavuro-codex\"\n";
  // Each case connects twice: the merge must parse and hold exactly one end marker at a line
  // start. After that, disconnect must give back the user's text exactly, and a fresh connect must
  // still work.
  const std::vector<Case> cases = {
      {"end marker in the model", "x # <<< kavuro-codex", "", ""},
      {"start marker in the model", "x # >>> kavuro-codex", "a = 1\n", "a = 1\n"},
      {"marker texts in the user's values outside the block", "gpt-5.5", user, user},
      {"both at once", "# <<< kavuro-codex", user, user},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    if (!c.before.empty()) home.write(kConfig, c.before);
    for (int connect = 0; connect < 2; ++connect) {
      const auto connected = install_codex_native_config(options(c.model));
      ASSERT_TRUE(connected) << connected.error();
      const std::string merged = *home.read(kConfig);
      EXPECT_NO_THROW((void)toml::parse(merged)) << merged;
      // Prefixing a line feed counts only markers that start a line, so the marker text inside the
      // quoted model value is not counted.
      EXPECT_EQ(count(merged, "\n# <<< kavuro-codex"), 1u) << merged;
    }
    const auto restored = restore_codex_config();
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(home.read(kConfig), c.after);
    EXPECT_TRUE(install_codex_native_config(options(c.model))) << "connect again after disconnect";
  }
  // Only a whole line is a marker (a carriage return before its line feed aside); any other text on
  // the line makes it the user's.
  const std::vector<std::pair<std::string, bool>> lines = {
      {"# >>> kavuro-codex\r\nx = 2\r\n# <<< kavuro-codex\r\n", true},
      {"# >>> kavuro-codex\nx = 2\n# <<< kavuro-codex", true},
      {" # >>> kavuro-codex\nx = 2\n# <<< kavuro-codex\n", false},
      {"# >>> kavuro-codex\nx = 2\n# <<< kavuro-codex # note\n", false},
  };
  for (const auto& [text, stripped] : lines) {
    SCOPED_TRACE(text);
    EXPECT_EQ(strip_managed_block("a = 1\n" + text).find("x = 2") == std::string::npos, stripped);
  }
}

// Detection matches the block, the exact spaced model_provider line, or the provider table header.
// A bare base_URL or the unspaced form is not enough.
TEST(CodexDetectionForms, AnyOfTheThreeTexts) {
  EXPECT_TRUE(codex_config_has_service_settings(kBlock));
  EXPECT_TRUE(codex_config_has_service_settings("model_provider = \"kavuro\"\n"));
  EXPECT_TRUE(codex_config_has_service_settings("[model_providers.kavuro]\n"));
  EXPECT_FALSE(codex_config_has_service_settings("base_url = \"https://api.kavuro.com/v1\"\n"));
  EXPECT_FALSE(codex_config_has_service_settings("model_provider=\"kavuro\"\n"));
}

// Generated config.toml texts: whatever the user wrote, connect either writes a TOML document with
// exactly one block or refuses and leaves the file as it was; and connect then disconnect gives back
// every line of the user's except the block, the service's provider tables and the competing
// top-level settings.
namespace {

// A generated config.toml text and the lines a connect-then-disconnect round trip must keep.
struct Generated {
  std::string text;
  std::vector<std::string> kept;  // the user's non-blank lines a round trip keeps, in order
};

// Builds up to six top-level lines from thirteen kinds, then up to four tables with up to three
// body lines each. Lines that restore removes are marked not kept. A removed provider table passes
// kept = false to its whole body. [[model_providers.kavuro]], an array of tables, is marked kept.
// serial keeps the generated names unique.
Generated generate(std::mt19937& rng) {
  std::vector<std::pair<std::string, bool>> lines;  // line, kept by a round trip
  int serial = 0;
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const int top = pick(7);
  for (int i = 0; i < top; ++i) {
    const std::string n = std::to_string(++serial);
    switch (pick(13)) {
      case 0:
        lines.push_back({"# note " + n, true});
        break;
      case 1:
        lines.push_back({"opt_" + n + " = " + n, true});
        break;
      case 2:
        lines.push_back({"model = \"m" + n + "\"", false});
        break;
      case 3:
        lines.push_back({"model_provider = \"openai\"", false});
        break;
      case 4:
        lines.push_back({"base_url = \"https://b" + n + "\"", false});
        break;
      case 5:
        lines.push_back({"model=\"tight\"", true});
        break;
      case 6:
        lines.push_back({"  openai_base_url = \"https://o\"", false});
        break;
      case 7:
        lines.push_back({"forced_login_method = \"api\"", false});
        break;
      case 8:
        lines.push_back({"experimental_bearer_token = \"t\"", false});
        break;
      case 9:
        lines.push_back({"inline_" + n + " = { a = 1, b = \"x\" }", true});
        break;
      case 10:
        lines.push_back({"", true});
        break;
      case 11:
        lines.push_back({"arr_" + n + " = [", true});
        lines.push_back({"  1,", true});
        lines.push_back({"]", true});
        break;
      default:
        lines.push_back({"  indented_" + n + " = true", true});
        break;
    }
  }
  const int tables = pick(5);
  for (int i = 0; i < tables; ++i) {
    const std::string n = std::to_string(++serial);
    bool kept = true;
    switch (pick(8)) {
      case 0:
        lines.push_back({"[table_" + n + "]", true});
        break;
      case 1:
        lines.push_back({"[[array_" + n + "]]", true});
        break;
      case 2:
        // The comma operator pushes the header and clears kept for the body lines that follow, in
        // one statement.
        lines.push_back({"[model_providers.kavuro]", false}), kept = false;
        break;
      case 3:
        lines.push_back({"[model_providers.kavuro.sub_" + n + "]", false}), kept = false;
        break;
      case 4:
        lines.push_back({"[model_providers.other_" + n + "]", true});
        break;
      case 5:
        lines.push_back({"[ model_providers.kavuro ] # old", false}), kept = false;
        break;
      case 6:
        lines.push_back({"[profiles.p" + n + "]  # profile", true});
        break;
      default:
        lines.push_back({"[[model_providers.kavuro]]", true});
        break;
    }
    const int body = pick(4);
    for (int j = 0; j < body; ++j) {
      const std::string m = std::to_string(++serial);
      switch (pick(4)) {
        case 0:
          lines.push_back({"model = \"in table " + m + "\"", kept});
          break;
        case 1:
          lines.push_back({"# inside " + m, kept});
          break;
        case 2:
          lines.push_back({"", kept});
          break;
        default:
          lines.push_back({"key_" + m + " = { x = " + m + " }", kept});
          break;
      }
    }
  }
  // One text in three uses CRLF; non_blank_lines strips the carriage returns again before
  // comparing.
  const std::string eol = pick(3) == 0 ? "\r\n" : "\n";
  Generated g;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    g.text += lines[i].first;
    // Every line but the last gets a line end; the last gets one three times in four, so files
    // without a final line feed are covered.
    if (i + 1 < lines.size() || pick(4) != 0) g.text += eol;
    // Blank lines are never recorded, matching non_blank_lines, which drops them from the restored
    // text.
    if (lines[i].second && !lines[i].first.empty()) g.kept.push_back(lines[i].first);
  }
  return g;
}

// Splits on LF, trims trailing spaces and carriage returns and drops empty lines. This way,
// blank-line and line-end changes made by restore do not affect the comparison, while leading
// indentation still does.
std::vector<std::string> non_blank_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) out.push_back(line);
    start = end + 1;
  }
  return out;
}

}  // namespace

// Through the real files: the refusal leaves config.toml byte for byte as it was.
TEST(CodexProperty, ConnectWritesOneBlockOrNothingAndDisconnectGivesBackTheUsersLines) {
  // A fixed seed makes the 120 generated texts the same on every run, so a failure can be
  // reproduced.
  std::mt19937 rng(20261);
  int written = 0, refused = 0;
  for (int round = 0; round < 120; ++round) {
    const Generated g = generate(rng);
    SCOPED_TRACE(g.text);
    TempHome home;
    home.write(kConfig, g.text);
    const auto connected = install_codex_native_config(options());
    if (!connected) {
      ++refused;
      EXPECT_EQ(connected.error().rfind("Generated Codex config was invalid TOML: ", 0), 0u) << connected.error();
      // A refusal must leave the file byte for byte as generated, CR and missing final line feed
      // included.
      EXPECT_EQ(home.read(kConfig), g.text);
      continue;
    }
    ++written;
    const std::string merged = *home.read(kConfig);
    EXPECT_NO_THROW((void)toml::parse(merged)) << merged;
    EXPECT_EQ(count(merged, "# >>> kavuro-codex"), 1u);
    EXPECT_EQ(count(merged, "# <<< kavuro-codex"), 1u);

    const auto restored = restore_codex_config();
    ASSERT_TRUE(restored) << restored.error();
    // The user's non-blank lines must come back in order, whatever the removed lines were.
    EXPECT_EQ(non_blank_lines(home.read(kConfig).value_or("")), g.kept);
  }
  // Both outcomes must have been exercised for the property to mean anything.
  EXPECT_GT(written, 30);
  // These floors guard against a generator change that would leave one outcome barely tested.
  EXPECT_GT(refused, 10);
}

// The same property on many more texts, without the files.
TEST(CodexProperty, MergeIsValidOrRefusedAndRestoreKeepsTheUsersLines) {
  // The same generator through the string functions alone, so 3000 texts stay fast; the seed
  // differs from the file test.
  std::mt19937 rng(5);
  int written = 0, refused = 0;
  for (int round = 0; round < 3000; ++round) {
    const Generated g = generate(rng);
    SCOPED_TRACE(g.text);
    const std::string merged = merge_codex_config(g.text, kBaseUrl, "gpt-5.5", "sk-belvo-1");
    const auto valid = validate_merged_codex_config(merged, kBaseUrl, "gpt-5.5", "sk-belvo-1");
    bool parses = true;
    try {
      (void)toml::parse(merged);
    } catch (const toml::parse_error&) {
      parses = false;
    }
    // Every text the generator makes keeps the block at the top level once it parses.
    EXPECT_EQ(valid.ok(), parses) << merged;
    if (!valid) {
      ++refused;
      continue;
    }
    ++written;
    EXPECT_EQ(count(merged, "# >>> kavuro-codex"), 1u);
    // restore_codex_official_config is the disconnect step on a string; it must keep the same
    // lines the file round trip keeps.
    EXPECT_EQ(non_blank_lines(restore_codex_official_config(merged)), g.kept);
  }
  EXPECT_GT(written, 1000);
  EXPECT_GT(refused, 300);
}

TEST(CodexMerge, MergingAgainChangesNothing) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const Generated g = generate(rng);
    const std::string once = merge_codex_config(g.text, kBaseUrl, "gpt-5.5", "sk-belvo-1");
    // Merging an already merged text must reproduce it exactly, for every generated text, refused
    // or not.
    EXPECT_EQ(merge_codex_config(once, kBaseUrl, "gpt-5.5", "sk-belvo-1"), once) << g.text;
  }
}
