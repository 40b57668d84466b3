/*
 * Checks the command table against itself and against the page. Names must be unique, and a row
 * carries a permission exactly when its name has the plugin form. Every name the page's TypeScript
 * sources pass to call, invoke or invokeAuthed must have a row with a body.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "shell/router.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

// Every command name the page's sources call through the bridge (test files aside).
std::set<std::string> names_the_page_calls() {
  // Matches one of the three call names, an optional generic argument in angle brackets with no
  // parentheses inside, then a double-quoted first argument whose text is captured;
  // invoke<Foo>("load_login_session", …) yields load_login_session. Single-quoted or computed
  // names are not seen.
  const std::regex call_site(R"re(\b(?:call|invoke|invokeAuthed)\s*(?:<[^()]*>)?\(\s*"([^"]+)")re");
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(BELVO_SOURCE_DIR) / "ui" / "src")) {
    const fs::path& path = entry.path();
    const std::string file = path.filename().string();
    // Only .ts and .tsx files are read, and any whose name contains ".test." is skipped.
    if (!entry.is_regular_file() || (path.extension() != ".ts" && path.extension() != ".tsx") ||
        file.find(".test.") != std::string::npos)
      continue;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    for (std::sregex_iterator it(source.begin(), source.end(), call_site), end; it != end; ++it)
      names.insert((*it)[1].str());
  }
  return names;
}

TEST(CommandTable, NamesAreUniqueAndOnlyTheShellsOwnCommandsCarryAPermission) {
  std::set<std::string_view> seen;
  for (const Command& command : commands()) {
    EXPECT_TRUE(seen.insert(command.name).second) << "twice: " << command.name;
    EXPECT_EQ(is_plugin_command(command.name), !command.permission.empty()) << command.name;
  }
}

TEST(CommandTable, HoldsEveryNameThePageCalls) {
  const std::set<std::string> names = names_the_page_calls();
  // The scan must see the command client and the updater's calls at all.
  for (const char* known : {"load_login_session", "install_codex_config", "plugin:updater|check", "plugin:resources|close"})
    EXPECT_TRUE(names.count(known)) << known;
  for (const std::string& name : names) {
    const Command* command = find_command(commands(), name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_NE(command->body, nullptr) << name << " is called by the page but has no body";
  }
}

}  // namespace
}  // namespace shell
