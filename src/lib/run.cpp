/*
 * Starts the GTK shell. run_shell registers the plugins and the title setup step on a builder,
 * builds the configuration on a dedicated thread, runs the builder with it, and ends the process
 * with the shell's status. Each failure ends through std::_Exit with status 101, so output is
 * flushed first and no destructors run.
 */
#include "lib/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "shell/app.h"

namespace lib {

namespace {

constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;
constexpr const char* kConfigThreadName = "gen-app-config";  // at most 15 characters

// Shared between the caller and the worker thread. The caller keeps it on its own stack and reads
// result only after pthread_join.
struct ConfigJob {
  const std::function<app_config::AppConfig()>* build;
  std::optional<app_config::AppConfig> result;
};

void* build_config(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  pthread_setname_np(pthread_self(), kConfigThreadName);
  try {
    job->result = (*job->build)();
  } catch (...) {
    std::fputs("Belvo: building the generated application configuration failed during its creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  return nullptr;
}

support::Status set_main_window_title(shell::AppHandle& app) {
  if (shell::WebviewWindow* window = app.get_webview_window(app_config::kMainWindowLabel))
    (void)window->set_title(std::string(app_config::kProductName));
  return support::ok_status();
}

void focus_main_window_shim(shell::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd) {
  focus_main_window(app, args, cwd);
}

}  // namespace

void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

app_config::AppConfig build_config_on_thread(const std::function<app_config::AppConfig()>& build) {
  ConfigJob job{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigThreadStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_config, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  // The worker either filled result or ended the process, so result holds a value here.
  return std::move(*job.result);
}

void focus_main_window(shell::AppHandle& app, const std::vector<std::string>&, const std::string&) {
  shell::WebviewWindow* window = app.get_webview_window(app_config::kMainWindowLabel);
  if (!window) return;
  (void)window->show();
  (void)window->set_focus();
}

void run() { run_shell(HostOptions{}); }

void run_shell(const HostOptions& options) {
  static shell::Builder builder;
  if (options.allow_automation) builder.allow_automation();
  if (options.on_drawn) builder.on_drawn(options.drawn_selector, options.on_drawn);
  builder.single_instance_plugin(focus_main_window_shim)
      .clipboard_plugin()
      .updater_plugin(options.updater)
      .setup(set_main_window_title);
  app_config::AppConfig config = build_config_on_thread(app_config::build_app_config);
  auto status = builder.run(std::move(config));
  if (!status) fatal("error while running Belvo application (GTK window shell): " + status.error());
  // std::_Exit does no stdio flushing, so standard output is flushed before the shell's status
  // becomes the exit code.
  std::fflush(stdout);
  // Command tasks still running are dropped with the process.
  std::_Exit(status.value());
}

}  // namespace lib
