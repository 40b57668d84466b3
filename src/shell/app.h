#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_config/config.h"
#include "shell/router.h"
#include "shell/updater.h"
#include "support/result.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

// A window of the application with its web view.
class WebviewWindow {
public:
  WebviewWindow(std::string label, GtkWindow* window, WebKitWebView* view)
      : label_(std::move(label)), window_(window), view_(view) {}
  const std::string& label() const { return label_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }

  support::Status show();
  support::Status set_focus();
  support::Status set_title(const std::string& title);

private:
  std::string label_;
  GtkWindow* window_;
  WebKitWebView* view_;
};

// What setup steps and plugin callbacks see of the running application. Main thread only.
class AppHandle {
public:
  virtual ~AppHandle() = default;
  virtual WebviewWindow* get_webview_window(std::string_view label) = 0;
  // Ends the event loop, then starts the program anew in place of this process.
  virtual void request_restart() = 0;
  virtual const app_config::AppConfig& config() const = 0;
};

using SingleInstanceCallback =
    std::function<void(AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>;
using SetupStep = std::function<support::Status(AppHandle&)>;

// Builds and runs the desktop shell: GTK window, WebKit view, the embedded assets and the bridge.
class Builder {
public:
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Builder& single_instance_plugin(SingleInstanceCallback on_second_launch);
  Builder& clipboard_plugin();
  // The updater with the configuration's endpoint and key, installing over the program file this
  // process was started from; a test host may replace any of the three.
  Builder& updater_plugin(UpdaterOverride replacements = {});
  Builder& setup(SetupStep step);
  // Test hosts only: lets WebKitWebDriver take over the window. The product never calls this.
  Builder& allow_automation();
  // Test hosts only: called once, when an element matching `selector` is in the page and a frame
  // showing it has been drawn.
  Builder& on_drawn(std::string selector, std::function<void()> callback);

  // The running application, for commands that act on it (valid while `run` runs).
  AppHandle& handle();

  // Runs the application until it ends; gives the process exit status, or an error if the shell
  // could not start.
  support::Result<int> run(app_config::AppConfig config);

  struct State;

private:
  std::unique_ptr<State> state_;
};

}  // namespace shell
