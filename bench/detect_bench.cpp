// Wall time of agent detection as the agent list runs it: all four agents at once on a machine where
// none is installed, and one agent whose program the plain login shell finds. Prints figures only.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agents/detection.h"
#include "support/process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 15;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  std::printf("%-58s min %7.1f ms  median %7.1f ms  max %7.1f ms  (%zu rounds)\n", what, samples.front(),
              samples[samples.size() / 2], samples.back(), samples.size());
}

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "belvo-detect-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

}  // namespace

int main() {
  const fs::path root = make_temp_dir();
  const fs::path home = root / "home";
  const fs::path bin = root / "bin";
  fs::create_directories(home);
  fs::create_directories(bin);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("SHELL", "/bin/bash", 1);
  ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);

  // Warm the page cache for the shells before measuring.
  (void)agents::detect_native_agent("codex-cli");

  std::vector<double> all_four;
  const char* ids[] = {"codex-desktop", "codex-cli", "claude-desktop", "claude-cli"};
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    std::vector<std::thread> rows;
    for (const char* id : ids) rows.emplace_back([id] { (void)agents::detect_native_agent(id); });
    for (std::thread& row : rows) row.join();
    all_four.push_back(ms_since(start));
  }
  report("four concurrent detect_agent, nothing installed", all_four);

  // A program the plain login shell finds through ~/.profile, as on a terminal.
  write_file(bin / "codex", "#!/bin/sh\nexit 0\n");
  fs::permissions(bin / "codex", fs::perms::owner_all);
  write_file(home / ".profile", "PATH=" + support::quote_shell(bin.string()) + ":\"$PATH\"\n");
  std::vector<double> found;
  bool all_found = true;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    const auto result = agents::detect_native_agent("codex-cli");
    found.push_back(ms_since(start));
    all_found = all_found && result.ok() && result->cliInstalled;
  }
  report(all_found ? "one detect_agent, program on the login shell's PATH" : "one detect_agent (NOT FOUND?)", found);

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
