#include "agents/command_detection.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "detect_fixture.h"

using namespace agents;
using namespace detect_test;

namespace {

// The fixed folders that exist on this machine, in the order they are offered.
std::vector<std::string> existing_fixed_dirs() {
  std::vector<std::string> out;
  for (const char* dir : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"})
    if (fs::is_directory(dir)) out.push_back(dir);
  return out;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  for (std::size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1)
    out.push_back(text.substr(start, colon - start));
  out.push_back(text.substr(start));
  return out;
}

}  // namespace

TEST(CommandCheckScript, AgentProgramsMustAlsoAnswerVersion) {
  EXPECT_EQ(command_check_script("codex"), "command -v 'codex' >/dev/null 2>&1 && 'codex' --version >/dev/null 2>&1");
  EXPECT_EQ(command_check_script("claude"),
            "command -v 'claude' >/dev/null 2>&1 && 'claude' --version >/dev/null 2>&1");
  EXPECT_EQ(command_check_script("npm"), "command -v 'npm' >/dev/null 2>&1");
  EXPECT_EQ(command_check_script("Codex"), "command -v 'Codex' >/dev/null 2>&1");
  EXPECT_EQ(command_check_script("it's $HOME"), "command -v 'it'\\''s $HOME' >/dev/null 2>&1");
}

TEST(LoginShell, ChoiceAndFlag) {
  struct Case {
    std::optional<std::string> shell_var;
    std::string shell;
    std::optional<std::string> flag;
  };
  const std::vector<Case> cases = {
      {"/bin/bash", "/bin/bash", "-lic"},
      {"/usr/local/bin/zsh", "/usr/local/bin/zsh", "-lic"},
      {"/bin/sh", "/bin/sh", "-lc"},
      {"bash", "bash", "-lic"},
      {" /bin/bash", " /bin/bash", "-lic"},  // used unchanged; only the blankness test trims
      {"/usr/bin/fish", "/usr/bin/fish", std::nullopt},
      {"/bin/dash", "/bin/dash", std::nullopt},
      {"/bin/", "/bin/", std::nullopt},
      {std::nullopt, "/bin/zsh", "-lic"},
      {"", "/bin/zsh", "-lic"},
      {" \t", "/bin/zsh", "-lic"},
      {"/bin/\xff"
       "bash",
       "/bin/zsh", "-lic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shell_var.value_or("<unset>"));
    ScopedEnv shell("SHELL", c.shell_var);
    EXPECT_EQ(user_login_shell(), c.shell);
    const auto flag = login_shell_flag(user_login_shell());
    EXPECT_EQ(flag ? std::optional<std::string>(std::string(*flag)) : std::nullopt, c.flag);
  }
}

TEST(AugmentedPath, PathEntriesAreFilteredAndComparedAsText) {
  Sandbox box;
  const fs::path d1 = box.root() / "d1";
  const fs::path d2 = box.root() / "d 2";
  fs::create_directories(d1);
  fs::create_directories(d2);
  write_file(box.root() / "a-file", "x");
  fs::create_directory_symlink(d1, box.root() / "link-to-d1");
  const std::string path = d1.string() + ":" + (box.root() / "a-file").string() +
                           "::" + (box.root() / "missing").string() + ":" + d1.string() +
                           ":/usr/bin:/usr/bin/:" + d2.string() + ":" + (box.root() / "link-to-d1").string();
  ScopedEnv path_var("PATH", path);

  std::vector<std::string> expected = {d1.string(), "/usr/bin", "/usr/bin/", d2.string(),
                                       (box.root() / "link-to-d1").string()};
  for (const std::string& dir : existing_fixed_dirs())
    if (dir != "/usr/bin") expected.push_back(dir);
  EXPECT_EQ(split(augmented_unix_path()), expected);
}

TEST(AugmentedPath, HomeToolFoldersAndNodeVersions) {
  Sandbox box;
  ScopedEnv path_var("PATH", std::nullopt);
  const fs::path h = box.home();
  for (const char* dir : {".volta/bin", ".local/bin", ".asdf/shims"}) fs::create_directories(h / dir);
  write_file(h / ".bun/bin", "not a folder");
  const fs::path nvm = h / ".nvm/versions/node";
  for (const char* v : {"v18.20.0", "v20.11.1", "v22.1.0"}) fs::create_directories(nvm / v / "bin");
  fs::create_directories(nvm / "v16.0.0");  // no bin: adds nothing
  const fs::path fnm = h / ".fnm/node-versions";
  fs::create_directories(fnm / "v21.0.0/installation/bin");
  fs::create_directories(fnm / "v19.0.0/bin");  // wrong layout for fnm

  std::vector<std::string> expected = existing_fixed_dirs();
  for (const char* dir : {".local/bin", ".volta/bin", ".asdf/shims"}) expected.push_back((h / dir).string());
  // Not sorted: the order the directory listing gives.
  for (const auto& entry : fs::directory_iterator(nvm))
    if (fs::is_directory(entry.path() / "bin")) expected.push_back((entry.path() / "bin").string());
  expected.push_back((fnm / "v21.0.0/installation/bin").string());
  EXPECT_EQ(split(augmented_unix_path()), expected);
}

TEST(AugmentedPath, PushExistingDirKeepsTheFirstOfEqualTexts) {
  TempDir dir;
  std::vector<std::string> dirs;
  push_existing_dir(dirs, dir.path());
  push_existing_dir(dirs, dir.path());
  push_existing_dir(dirs, dir.path() / "");  // trailing slash: another text
  push_existing_dir(dirs, dir.path() / "nope");
  push_existing_dir(dirs, "");
  EXPECT_EQ(dirs, (std::vector<std::string>{dir.path().string(), dir.path().string() + "/"}));
}

TEST(CommandProbe, FoundByThePlainLoginShellStartsNothingElse) {
  Sandbox box;
  box.put_bin_on_login_path();
  box.program("codex", "exit 0");
  box.program("bash", "exit 0", box.root());
  ScopedEnv shell("SHELL", (box.root() / "bash").string());
  EXPECT_TRUE(command_probe("codex"));
  EXPECT_EQ(box.log(), (std::vector<std::string>{"login /bin/sh", "codex --version"}));
}

TEST(CommandProbe, ExtendedPathFindsWhatTheLoginShellsMiss) {
  // The fake program is only on this process's PATH, which the login shells replace.
  Sandbox box;
  box.program("codex", "exit 0");
  EXPECT_TRUE(command_probe("codex"));
  EXPECT_EQ(box.log(),
            (std::vector<std::string>{"login /bin/sh", "login /bin/sh", "login /bin/sh", "codex --version"}));
}

TEST(CommandProbe, UserShellStepFollowsShellVariable) {
  // Each fake shell logs itself and exits 1, so every step runs and the probe ends false.
  struct Case {
    std::string shell_name;  // "" = SHELL unset
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"bash",
       {"login /bin/sh", "bash -lic command -v 'codex' >/dev/null 2>&1 && 'codex' --version >/dev/null 2>&1",
        "login /bin/sh"}},
      {"zsh",
       {"login /bin/sh", "zsh -lic command -v 'codex' >/dev/null 2>&1 && 'codex' --version >/dev/null 2>&1",
        "login /bin/sh"}},
      {"sh",
       {"login /bin/sh", "sh -lc command -v 'codex' >/dev/null 2>&1 && 'codex' --version >/dev/null 2>&1",
        "login /bin/sh"}},
      {"fish", {"login /bin/sh", "login /bin/sh"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shell_name);
    Sandbox box;
    const fs::path shells = box.root() / "shells";
    box.program(c.shell_name, "exit 1", shells);
    ScopedEnv shell("SHELL", (shells / c.shell_name).string());
    EXPECT_FALSE(command_probe("codex"));
    EXPECT_EQ(box.log(), c.log);
  }
}

TEST(CommandProbe, UnsetOrBlankShellTriesZsh) {
  if (fs::exists("/bin/zsh")) GTEST_SKIP() << "/bin/zsh is installed; this case needs it absent";
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    Sandbox box;
    ScopedEnv shell("SHELL", value);
    box.program("codex", "exit 0");
    // /bin/zsh cannot start here, so the extended PATH step still runs and finds the program.
    EXPECT_TRUE(command_probe("codex"));
    EXPECT_EQ(box.count("login"), 2u);
  }
}

TEST(CommandProbe, RealUserShells) {
  for (const char* shell_path : {"/bin/bash", "/bin/zsh"}) {
    SCOPED_TRACE(shell_path);
    if (!fs::exists(shell_path)) {
      std::cout << "[ SKIPPED  ] " << shell_path << " is not installed\n";
      continue;
    }
    Sandbox box;
    ScopedEnv shell("SHELL", shell_path);
    // Only the interactive shell's own start-up file puts the program on PATH.
    const std::string rc = fs::path(shell_path).filename() == "bash" ? ".bashrc" : ".zshrc";
    write_file(box.home() / rc, "PATH=" + support::quote_shell(box.bin().string()) + ":\"$PATH\"\n");
    write_file(box.home() / ".bash_profile", ". ~/.profile\n. ~/.bashrc\n");
    write_file(box.home() / ".zprofile", ". ~/.profile\n");
    box.program("claude", "exit 0");
    EXPECT_TRUE(command_probe("claude"));
    // Found by the second step: the extended PATH step never started a third shell.
    EXPECT_EQ(box.log(),
              (std::vector<std::string>{"login /bin/sh", std::string("login ") + shell_path, "claude --version"}));
  }
}

TEST(CommandProbe, ProgramThatFailsVersionIsMissingInEveryStep) {
  Sandbox box;
  box.put_bin_on_login_path();
  box.program("codex", "exit 3");
  EXPECT_FALSE(command_probe("codex"));
  EXPECT_EQ(box.count("codex --version"), 3u);
}

TEST(CommandProbe, OtherCommandsAreOnlyLookedUp) {
  Sandbox box;
  box.put_bin_on_login_path();
  box.program("npm", "exit 1");
  EXPECT_TRUE(command_probe("npm"));
  EXPECT_EQ(box.count("npm"), 0u);
}

TEST(CommandProbe, HangingUserShellMovesOnToTheNextStep) {
  Sandbox box;
  const fs::path shells = box.root() / "shells";
  box.program("bash", "printf 'noise\\n'; printf 'more noise\\n' >&2; exec /bin/sleep 5", shells);
  ScopedEnv shell("SHELL", (shells / "bash").string());
  box.program("codex", "exit 0");
  EXPECT_TRUE(command_probe("codex", ProbeLimits{5000, 200, 5000}));
  EXPECT_EQ(box.count("codex --version"), 1u);
}

TEST(CommandProbe, NamesWithQuotesSpacesAndDollarsStayOneWord) {
  Sandbox box;
  const fs::path cwd = fs::current_path();
  fs::current_path(box.root());
  const std::vector<std::string> names = {"it's a tool", "$(touch injected)", "x;touch injected", "a\"b`c`"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(command_probe(name));
    box.program(name, "exit 0");
    EXPECT_TRUE(command_probe(name));
  }
  EXPECT_FALSE(fs::exists(box.root() / "injected"));
  fs::current_path(cwd);
}
