#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace app_config {

inline constexpr std::string_view kProductName = "Belvo";
inline constexpr std::string_view kAppVersion = "0.1.4";
inline constexpr std::string_view kPackageName = "kavuro-desktop";
inline constexpr std::string_view kPackageDescription = "Kavuro one-click Codex installer.";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kDevServerUrl = "http://127.0.0.1:5173/";

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
};

// The one window the application declares.
struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool center = false;
  bool resizable = false, maximizable = false, minimizable = false, closable = false;
  bool fullscreen = false, maximized = false;
  bool focus = false, visible = false, decorations = false, shadow = false;
  bool transparent = false;
  bool overlay_title_bar = false;  // content extends under a transparent title bar
  bool hidden_title = false;
  std::vector<std::string> window_effects;
  bool always_on_top = false, skip_taskbar = false;
  bool drag_drop_enabled = false;
  bool zoom_hotkeys_enabled = false;
};

// What the page may call of the shell's own (plugin) commands.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // window labels it is granted to
  std::vector<std::string> permissions;  // permission identifiers
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string windows_install_mode;
};

// An image in straight RGBA, row by row, that the program carries.
struct RgbaImage {
  int width = 0, height = 0;
  const std::uint8_t* pixels = nullptr;
  std::size_t size = 0;  // bytes: width * height * 4
};

struct AppConfig {
  std::string product_name;
  std::string version;
  SemanticVersion semver;
  std::string identifier;
  std::string package_name;
  std::string package_description;
  std::string dev_server_url;
  // A development build loads the page from the development server instead of the asset table.
  bool load_from_dev_server = false;
  bool with_global_api = false;  // the page's call interface ships in the page's own script
  // Bundle icons, relative to the project: 32x32 PNG, 128x128 PNG, 128x128@2x PNG, ICNS, ICO.
  std::vector<std::string> bundle_icons;
  RgbaImage default_window_icon;
  WindowConfig window;
  std::string csp;  // without the script hash, which the shell adds when serving
  Capability capability;
  UpdaterConfig updater;
};

// Builds the compiled-in configuration. Throws std::runtime_error if one of its constants
// does not parse (the version text, the development server URL).
AppConfig build_app_config();

// The policy as served: the script hash added to "script-src".
std::string served_csp(const AppConfig& config);

}  // namespace app_config
