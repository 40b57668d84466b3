/*
 * Decides whether a program can be started by running one check script through up to three shells
 * in turn, stopping at the first that exits successfully, each attempt with its own time limit
 * from ProbeLimits. The script comes from command_check_script. The third attempt puts a PATH in
 * front of the script, built by augmented_unix_path from the current PATH, fixed system folders,
 * home tool folders and Node.js version-manager folders, with push_existing_dir keeping only
 * existing directories and dropping repeats.
 */
#include "agents/command_detection.h"

#include <cstdlib>
#include <system_error>

#include "agents/catalog.h"
#include "support/process.h"
#include "support/text.h"

namespace agents {

namespace {

// The first and third attempts always use this shell with "-lc", whatever the user's own shell is.
constexpr std::string_view kLoginShell = "/bin/sh";
// Used when SHELL is unset, not valid UTF-8 or blank.
constexpr std::string_view kDefaultUserShell = "/bin/zsh";

// Folders where package managers and installers put programs, in the order they are offered.
constexpr std::string_view kFixedDirs[] = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin",
                                           "/usr/sbin",         "/sbin"};
// Relative to the home directory; each is offered only when it exists there.
constexpr std::string_view kHomeDirs[] = {".local/bin", ".bun/bin", ".volta/bin", ".asdf/shims"};

// Offers `below` inside every entry of `versions`, in the order the listing gives them.
void push_version_dirs(std::vector<std::string>& dirs, const std::filesystem::path& versions,
                       const std::filesystem::path& below) {
  // An error opening or stepping through the listing ends the scan quietly, keeping what was
  // already added; for example ~/.nvm/versions/node/v20/bin is added when that folder exists.
  std::error_code ec;
  std::filesystem::directory_iterator it(versions, ec);
  if (ec) return;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    push_existing_dir(dirs, it->path() / below);
  }
}

}  // namespace

// The command is quoted once and reused in both halves; for "codex" the script becomes the command
// -v check joined by && to a --version run, so a program that is found but whose --version run
// fails counts as missing.
std::string command_check_script(std::string_view command) {
  const std::string quoted = support::quote_shell(command);
  std::string script = support::format("command -v {} >/dev/null 2>&1", {quoted});
  if (command == "codex" || command == "claude")
    script = support::format("{} && {} --version >/dev/null 2>&1", {script, quoted});
  return script;
}

std::string user_login_shell() {
  const char* value = std::getenv("SHELL");
  // Returned as it is, without trimming.
  if (value && support::is_valid_utf8(value) && !support::is_blank(value)) return value;
  return std::string(kDefaultUserShell);
}

std::optional<std::string_view> login_shell_flag(std::string_view shell) {
  // Only the file name matters, so /usr/local/bin/bash also gets "-lic"; a path ending in a
  // separator has an empty file name and gets nothing.
  const std::string name = std::filesystem::path(shell).filename().native();
  if (name == "sh") return "-lc";
  if (name == "bash" || name == "zsh") return "-lic";
  return std::nullopt;
}

bool command_probe(std::string_view command, const ProbeLimits& limits) {
  const std::string script = command_check_script(command);
  if (support::run_with_timeout(kLoginShell, {"-lc", script}, limits.login_shell_ms)) return true;

  const std::string shell = user_login_shell();
  // A shell with no known flag skips this attempt entirely.
  if (const auto flag = login_shell_flag(shell))
    if (support::run_with_timeout(shell, {std::string(*flag), script}, limits.user_shell_ms)) return true;

  const std::string path = augmented_unix_path();
  // With no existing directory there is nothing to extend PATH with, so the third attempt is not
  // made.
  if (path.empty()) return false;
  // Set inside the script so it wins over whatever the start-up files put on PATH.
  const std::string extended = support::format("PATH={}; {}", {support::quote_shell(path), script});
  return support::run_with_timeout(kLoginShell, {"-lc", extended}, limits.extended_path_ms).ok();
}

void push_existing_dir(std::vector<std::string>& dirs, std::filesystem::path path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec) || ec) return;
  std::string text = support::lossy_utf8(path.native());
  // A linear search keeps the order of first appearance.
  for (const std::string& known : dirs)
    if (known == text) return;
  dirs.push_back(std::move(text));
}

std::string augmented_unix_path() {
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("PATH")) {
    const std::string_view list(path);
    std::size_t start = 0;
    while (true) {
      const std::size_t colon = list.find(':', start);
      // When no colon is left, colon - start is huge and substr takes the rest; "/usr/bin:/bin"
      // gives "/usr/bin", then "/bin". An empty piece, as in "a::b", is not a directory and is
      // dropped.
      push_existing_dir(dirs, std::filesystem::path(list.substr(start, colon - start)));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
  }
  for (std::string_view dir : kFixedDirs) push_existing_dir(dirs, std::filesystem::path(dir));

  const std::filesystem::path home = home_dir();
  for (std::string_view dir : kHomeDirs) push_existing_dir(dirs, home / dir);
  push_version_dirs(dirs, home / ".nvm" / "versions" / "node", "bin");
  push_version_dirs(dirs, home / ".fnm" / "node-versions", std::filesystem::path("installation") / "bin");

  // Joined with ":" between entries, with none at either end.
  std::string joined;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    if (i > 0) joined.push_back(':');
    joined += dirs[i];
  }
  return joined;
}

}  // namespace agents
