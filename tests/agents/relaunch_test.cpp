/*
 * Runs relaunch_agent against a sandbox whose stubbed osascript and open are shell scripts that
 * log each call. The command-line ids open a new Terminal window through one osascript call. The
 * desktop ids quit the app, wait and reopen it with "open -a", and go on even if the quit fails.
 * Failure texts are taken from the failing command, and unknown ids start nothing.
 */
#include "agents/relaunch.h"

#include <gtest/gtest.h>

#include "detect_fixture.h"

using namespace agents;
using namespace detect_test;

namespace {

// Joins lines with line feeds and adds none at the end. It rebuilds the multi-line Terminal script
// from the log so it can be compared as one string.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

}  // namespace

// Each id runs in a fresh sandbox, so each log holds only that id's commands.
TEST(RelaunchAgent, CommandLineAgentsGetANewTerminalWindow) {
  for (const std::string id : {"codex-cli", "claude-cli"}) {
    SCOPED_TRACE(id);
    Sandbox box;
    box.program("osascript", "exit 0");
    box.program("open", "exit 0");
    ASSERT_TRUE(relaunch_agent(id).ok());
    // Exactly the four lines, without a final line feed; no quit, no wait, no open.
    EXPECT_EQ(joined(box.log()), "osascript -e tell application \"Terminal\"\nactivate\ndo script \"\"\nend tell");
  }
}

// A failing command reports its name, its exit status and its stderr, including stderr's trailing
// line feed. A sandbox with no stubs gives the text for a program that cannot be run.
TEST(RelaunchAgent, TerminalScriptFailureIsTheCommandsError) {
  Sandbox box;
  box.program("osascript", "echo 'execution error: Terminal got an error' >&2; exit 1");
  const auto result = relaunch_agent("codex-cli");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "osascript exited with exit status: 1: execution error: Terminal got an error\n");

  Sandbox without_osascript;
  const auto missing = relaunch_agent("claude-cli");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Failed to run osascript: No such file or directory");
}

// The stubbed quit exits 1, yet the relaunch still succeeds and still opens the app.
TEST(RelaunchAgent, DesktopAppIsQuitThenOpenedAgainEvenWhenTheQuitFails) {
  struct Case {
    std::string id, app;
  };
  for (const Case& c : {Case{"codex-desktop", "Codex"}, Case{"claude-desktop", "Claude"}}) {
    SCOPED_TRACE(c.id);
    Sandbox box;
    box.program("osascript", "echo 'not running' >&2; exit 1");
    box.program("open", "exit 0");
    ASSERT_TRUE(relaunch_agent(c.id).ok());
    // The second's wait is a login shell of its own, between the quit and the open.
    EXPECT_EQ(box.log(), (std::vector<std::string>{"osascript -e tell application \"" + c.app + "\" to quit",
                                                   "login /bin/sh", "open -a " + c.app}));
  }
}

// The opener's stderr, with the app name it was given, becomes the error text.
TEST(RelaunchAgent, MissingAppFailsWithTheOpenersMessage) {
  Sandbox box;
  box.program("osascript", "exit 0");
  box.program("open", "printf 'Unable to find application named %s\\n' \"'$2'\" >&2; exit 1");
  const auto result = relaunch_agent("claude-desktop");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "open exited with exit status: 1: Unable to find application named 'Claude'\n");
}

// Only exact ids are accepted: wrong case, a trailing space and an embedded quote are all
// rejected, and the log stays empty.
TEST(RelaunchAgent, UnknownIdStartsNothing) {
  Sandbox box;
  box.program("osascript", "exit 0");
  box.program("open", "exit 0");
  for (const std::string id : {"codex", "Codex-desktop", "claude-desktop ", "\"; quit"}) {
    const auto result = relaunch_agent(id);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Unsupported agent: " + id);
  }
  EXPECT_TRUE(box.log().empty());
}

// All three calls share one sandbox, so the log must hold the same quit, wait and open sequence
// three times over.
TEST(RelaunchCodex, SameAsTheCodexDesktopRelaunch) {
  Sandbox box;
  box.program("osascript", "exit 0");
  box.program("open", "exit 0");
  ASSERT_TRUE(relaunch_codex().ok());
  ASSERT_TRUE(relaunch_codex_app().ok());
  ASSERT_TRUE(relaunch_agent("codex-desktop").ok());
  const std::vector<std::string> once = {"osascript -e tell application \"Codex\" to quit", "login /bin/sh",
                                         "open -a Codex"};
  std::vector<std::string> thrice;
  for (int i = 0; i < 3; ++i) thrice.insert(thrice.end(), once.begin(), once.end());
  EXPECT_EQ(box.log(), thrice);
}
