#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agents {

// A program started from the desktop does not see the PATH the user's terminal builds, so whether a
// command is available is asked the way a terminal would: a plain login shell, then the user's own
// login shell in interactive mode, then a login shell whose PATH holds the usual tool folders.

// Time limits of the three probe steps. Only tests change them.
struct ProbeLimits {
  std::uint64_t login_shell_ms = 5000;
  std::uint64_t user_shell_ms = 8000;
  std::uint64_t extended_path_ms = 5000;
};

// One POSIX shell line that exits 0 exactly when the command is available. "codex" and "claude" must
// also run with --version.
std::string command_check_script(std::string_view command);

// True when one of the three steps succeeds; every problem (time-out, missing shell, failed check)
// counts as "no". Blocks the calling thread for up to the sum of the limits.
bool command_probe(std::string_view command, const ProbeLimits& limits = {});

// The user's login shell: SHELL when it is set, valid UTF-8 and not blank (used unchanged), else
// /bin/zsh.
std::string user_login_shell();

// The flag a login shell is started with: "-lc" for a shell named sh, "-lic" for bash and zsh; none
// for any other shell (its flags or syntax may differ), or a path without a file name.
std::optional<std::string_view> login_shell_flag(std::string_view shell);

// The existing directories of PATH, then the usual system and user tool folders and the Node.js
// version managers' folders, without repeats, joined with ":". Empty when none exists.
std::string augmented_unix_path();

// Appends the path as text (lossy UTF-8) when it is an existing directory (links followed) and the
// same text is not in the list yet.
void push_existing_dir(std::vector<std::string>& dirs, std::filesystem::path path);

}  // namespace agents
