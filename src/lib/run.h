#pragma once

#include <functional>
#include <vector>
#include <string>

#include "app_config/config.h"
#include "shell/updater.h"

namespace shell {
class AppHandle;
}

namespace lib {

// The whole start-up; returns only when the application has ended.
void run();

// What a test host may add to the product's start-up; the product uses none of it.
struct HostOptions {
  bool allow_automation = false;          // WebKitWebDriver may drive the window
  std::string drawn_selector;             // for start-up benchmarks: on_drawn once this is drawn
  std::function<void()> on_drawn;
  shell::UpdaterOverride updater;         // another manifest endpoint, key or install target
};

// The start-up of `run` with the test host's options.
[[noreturn]] void run_shell(const HostOptions& options);

// Builds the configuration on its own named thread with an 8 MiB stack and joins it. A failure
// on that thread ends the process with status 101 before any window exists.
app_config::AppConfig build_config_on_thread(const std::function<app_config::AppConfig()>& build);

// Ends the process with status 101 after writing `message` to standard error.
[[noreturn]] void fatal(const std::string& message);

void focus_main_window(shell::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace lib
