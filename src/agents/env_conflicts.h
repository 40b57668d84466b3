#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/records.h"
#include "support/result.h"

namespace agents {

// Environment variables of an agent's provider family can override what its configuration file says.
// The scan lists the ones set in this process's environment or assigned in the usual shell start-up
// files, each value masked. It only reads.

// The provider word of an accepted agent id: "OPENAI" for the Codex ids, "ANTHROPIC" for the Claude
// ids; empty for any other text.
std::vector<std::string_view> provider_words(std::string_view id);

// True when the name with a-z turned into A-Z holds one of the words; false for no words.
bool env_name_matches(std::string_view name, const std::vector<std::string_view>& words);

// The value trimmed, then "******" when it has at most 8 characters (code points), else its first 4
// characters, "..." and its last 4.
std::string mask_secret(std::string_view value);

// Whether a variable of the process environment is reported: a matching name and a value that is not
// blank.
bool process_env_filter(std::string_view name, std::string_view value, const std::vector<std::string_view>& words);

// The process-environment pass: one record per selected variable, in the order the environment lists
// them. Names and values that are not valid UTF-8 are decoded with U+FFFD for each invalid byte.
void scan_env_conflicts(const std::vector<std::string_view>& words, const std::function<void(EnvConflict)>& emit);

// The start-up files in the order they are scanned: ~/.bashrc, ~/.bash_profile, ~/.zshrc,
// ~/.zprofile, ~/.profile, /etc/profile, /etc/bashrc.
std::vector<std::filesystem::path> startup_files();

// The assignments of matching variables in one start-up file, appended to `out`. A file that is
// missing, unreadable, not UTF-8 or not a regular file (a pipe or device would block the window) adds
// nothing.
void scan_startup_file(const std::filesystem::path& file, const std::vector<std::string_view>& words,
                       std::vector<EnvConflict>& out);

// The command: the process environment's records, then those of the start-up files, in the order
// found. Fails only with "Unsupported agent: {}".
support::Result<std::vector<EnvConflict>> detect_agent_env_conflicts(std::string_view id);

}  // namespace agents
